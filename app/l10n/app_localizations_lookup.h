// Choosing the catalogue for a locale: canonical language and country codes, the Portuguese
// (Portugal) and Chinese (Taiwan) variants, English when nothing matches.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "app_localizations.h"

// A locale's language and country in canonical form: deprecated codes replaced ("iw" becomes
// "he", "BU" becomes "MM"), language in lower case, country in upper case. Script, variant,
// encoding and keywords are dropped. Accepts BCP 47 tags ("zh-Hant-TW") and POSIX names
// ("pt_BR.UTF-8"); text of any other shape gives an unsupported or empty language.
struct CanonicalLocale {
  QString language;
  QString country;
};
CanonicalLocale canonicalLocale(const QString& locale);

// The catalogue that serves `locale`: "pt_PT", "zh_TW" or a bare language code; empty when the
// language has no catalogue.
QString catalogueLocaleFor(const QString& locale);

// True when the locale's canonical language has a catalogue.
bool isSupportedAppLocale(const QString& locale);

// The catalogue of a supported locale. For an unsupported one: null, and `error` names it.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QString& locale,
                                                               QString& error);

// The loader that the user interface registers for the catalogue.
class AppLocalizationsDelegate {
 public:
  bool isSupported(const QString& locale) const { return isSupportedAppLocale(locale); }
  // Synchronous: the catalogue is compiled in.
  std::shared_ptr<const AppLocalizations> load(const QString& locale, QString& error) const {
    return lookupAppLocalizations(locale, error);
  }
  // Catalogues never change while the program runs.
  bool shouldReload(const AppLocalizationsDelegate& /*old*/) const { return false; }
};

// The catalogue locale of the first entry of `preferred` that is supported; "en" when none is.
QString resolveAppLocale(const QStringList& preferred);

// The user's preferred languages, most preferred first, as the platform reports them.
QStringList platformPreferredLocales();
