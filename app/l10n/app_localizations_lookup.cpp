#include "app_localizations_lookup.h"

#include <QLocale>

#include <unicode/locid.h>

namespace {

// Norwegian written as the macrolanguage "no" means Bokmål on every desktop platform.
QString catalogueLanguage(const QString& language) {
  return language == QLatin1String("no") ? QStringLiteral("nb") : language;
}

}  // namespace

CanonicalLocale canonicalLocale(const QString& locale) {
  // ICU replaces deprecated language and region codes from CLDR's alias data and reads both
  // BCP 47 tags and POSIX names; text too long or malformed for it gives a bogus locale.
  const icu::Locale canonical = icu::Locale::createCanonical(locale.toUtf8().constData());
  if (canonical.isBogus()) return {};
  return {QString::fromLatin1(canonical.getLanguage()).toLower(),
          QString::fromLatin1(canonical.getCountry()).toUpper()};
}

QString catalogueLocaleFor(const QString& locale) {
  const CanonicalLocale canonical = canonicalLocale(locale);
  const QString language = catalogueLanguage(canonical.language);
  const QStringList& catalogues = supportedAppLocales();
  if (language.isEmpty() || !catalogues.contains(language)) return {};
  const QString regional = language + u'_' + canonical.country;
  if (regional == QLatin1String("pt_PT") || regional == QLatin1String("zh_TW")) return regional;
  return language;
}

bool isSupportedAppLocale(const QString& locale) {
  return !catalogueLocaleFor(locale).isEmpty();
}

std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QString& locale,
                                                               QString& error) {
  auto catalogue = createAppLocalizations(catalogueLocaleFor(locale));
  if (!catalogue) {
    error =
        QStringLiteral("No localisation catalogue for the unsupported locale \"%1\"").arg(locale);
  }
  return catalogue;
}

QString resolveAppLocale(const QStringList& preferred) {
  for (const QString& locale : preferred) {
    const QString catalogue = catalogueLocaleFor(locale);
    if (!catalogue.isEmpty()) return catalogue;
  }
  return QStringLiteral("en");
}

QStringList platformPreferredLocales() {
  return QLocale::system().uiLanguages();
}
