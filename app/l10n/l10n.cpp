/*
 * L10n keeps one generated catalogue, first chosen from the platform's preferred locales;
 * setLocale resolves each request the same way and replaces the catalogue, signalling only when
 * the resolved catalogue changes.
 */
#include "l10n.h"

#include <QLocale>

#include "app_localizations_lookup.h"

L10n::L10n(QObject* parent)
    : QObject(parent),
      catalogue_(createAppLocalizations(resolveAppLocale(platformPreferredLocales()))) {}

void L10n::setLocale(const QString& locale) {
  const QString resolved = resolveAppLocale({locale});
  if (resolved == catalogue_->localeName()) return;
  catalogue_ = createAppLocalizations(resolved);
  emit localeChanged();
}

bool L10n::rightToLeft() const {
  return QLocale(catalogue_->localeName()).textDirection() == Qt::RightToLeft;
}
