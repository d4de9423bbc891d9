/*
 * Tests the generated catalogues, locale lookup, plural selection and the QML object L10n. Facts
 * such as each locale's plural forms and the catalogue order are written out here by hand, so a
 * manifest or generator change that alters them makes a test fail. Key coverage goes through
 * L10n's meta-object: its properties are the plain texts and its own methods are the messages, so
 * new keys are tested without changes here. Lookup cases pair raw platform locale strings with the
 * catalogue they must reach, or with an empty name when none applies, and that case must then fall
 * back to en.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>

#include <map>
#include <set>
#include <vector>

#include "app_localizations_catalogue.h"
#include "app_localizations_lookup.h"
#include "l10n.h"

namespace {

using enum PluralForm;

// The plural forms (besides other) that each locale provides, written out independently of the
// catalogue's manifest.
const std::map<QString, PluralForms>& expectedPluralForms() {
  // Built once, on first call, by the lambda. Each group pairs a form set with space-separated
  // locale codes; a code listed in two groups would keep the later set.
  static const std::map<QString, PluralForms> table = [] {
    const PluralForms none;
    // `with` is called on const sets, so it returns a new set; none stays empty and each group
    // chains its own set from one.
    const PluralForms one = none.with(PluralForm::one);
    const std::vector<std::pair<PluralForms, QString>> groups = {
        {none, "id ja km ko ms my th vi zh zh_TW"},
        {one,
         "af am az bg bn ca da de el en es et fa fi fil fr gu hi hu hy it ka kk kn ml mr nb ne nl "
         "pt pt_PT si sv sw ta te tr ur uz"},
        {one.with(few), "hr ro sr"},
        {one.with(few).with(many), "cs lt pl ru sk uk"},
        {one.with(two), "he"},
        {one.with(two).with(few), "sl"},
        {one.with(zero), "lv"},
        {one.with(two).with(few).with(many), "ar"},
    };
    std::map<QString, PluralForms> result;
    for (const auto& [forms, locales] : groups) {
      for (const QString& locale : locales.split(u' ')) result[locale] = forms;
    }
    return result;
  }();
  return table;
}

// The exact order supportedAppLocales must return: en first, then every other code sorted, with
// each regional variant right after its language.
const QStringList kCatalogueOrder =
    QStringLiteral(
        "en af am ar az bg bn ca cs da de el es et fa fi fil fr gu he hi hr hu hy id it ja ka kk "
        "km kn ko lt lv ml mr ms my nb ne nl pl pt pt_PT ro ru si sk sl sr sv sw ta te th tr uk "
        "ur uz vi zh zh_TW")
        .split(u' ');

// Reports the lookup's own error text on failure and returns null in that case.
std::shared_ptr<const AppLocalizations> catalogue(const QString& locale) {
  QString error;
  auto result = lookupAppLocalizations(locale, error);
  EXPECT_TRUE(result) << error.toStdString();
  return result;
}

// Checking both the order and the size of the hand-written table means a locale added in only one
// place fails here.
TEST(L10nCatalogue, ListsSixtyTwoLocalesEnglishFirst) {
  EXPECT_EQ(supportedAppLocales(), kCatalogueOrder);
  EXPECT_EQ(expectedPluralForms().size(), 62u);
}

// map::at throws if a supported locale is missing from the hand-written table, so such a gap
// aborts the test instead of passing.
TEST(L10nCatalogue, EveryLocaleProvidesItsPluralForms) {
  for (const QString& locale : supportedAppLocales()) {
    auto instance = createAppLocalizations(locale);
    ASSERT_TRUE(instance) << locale.toStdString();
    EXPECT_EQ(instance->localeName(), locale);
    EXPECT_EQ(instance->pluralForms().describe(), expectedPluralForms().at(locale).describe())
        << locale.toStdString();
  }
}

// The casts show that each variant's class derives from its language's class. The differing texts
// show that the variant overrides at least one message.
TEST(L10nCatalogue, RegionalVariantsSpecialiseTheirLanguage) {
  auto ptPt = createAppLocalizations("pt_PT");
  auto zhTw = createAppLocalizations("zh_TW");
  EXPECT_NE(dynamic_cast<const AppLocalizationsPt*>(ptPt.get()), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocalizationsZh*>(zhTw.get()), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocalizationsPtPt*>(ptPt.get()), nullptr);
  EXPECT_NE(dynamic_cast<const AppLocalizationsZhTw*>(zhTw.get()), nullptr);
  // Each variant differs from its base where the usage differs.
  EXPECT_NE(ptPt->screensCount(3), createAppLocalizations("pt")->screensCount(3));
  EXPECT_NE(zhTw->screensCount(3), createAppLocalizations("zh")->screensCount(3));
}

// ---------------------------------------------------------------------------------------------
// Every key in every locale, seen through the QML object so that new keys are covered as well.

const std::set<QByteArray> kNonCatalogueProperties = {"objectName", "locale", "rightToLeft",
                                                      "supportedLocales"};

// propertyCount counts inherited properties too, which is why objectName is in the exclusion set;
// everything left is one plain text per catalogue key.
std::vector<QMetaProperty> textProperties() {
  std::vector<QMetaProperty> result;
  const QMetaObject& meta = L10n::staticMetaObject;
  for (int i = 0; i < meta.propertyCount(); ++i) {
    if (!kNonCatalogueProperties.contains(meta.property(i).name())) {
      result.push_back(meta.property(i));
    }
  }
  return result;
}

// Starting at methodOffset skips QObject's methods, and keeping only plain methods drops signals
// such as localeChanged.
std::vector<QMetaMethod> messageMethods() {
  std::vector<QMetaMethod> result;
  const QMetaObject& meta = L10n::staticMetaObject;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    if (meta.method(i).methodType() == QMetaMethod::Method) result.push_back(meta.method(i));
  }
  return result;
}

// Invokes the message directly and returns its text; invoke returns false when the argument type
// does not match, and the expectation records that.
QString callWithText(L10n& l10n, const QMetaMethod& method, const QString& argument) {
  QString result;
  EXPECT_TRUE(method.invoke(&l10n, Qt::DirectConnection, Q_RETURN_ARG(QString, result),
                            Q_ARG(QString, argument)));
  return result;
}

QString callWithInt(L10n& l10n, const QMetaMethod& method, qint64 argument) {
  QString result;
  EXPECT_TRUE(method.invoke(&l10n, Qt::DirectConnection, Q_RETURN_ARG(QString, result),
                            Q_ARG(qint64, argument)));
  return result;
}

// The one-argument rule is what lets the tests below call every message with either one text or
// one integer.
TEST(L10nCatalogue, HasSixtyOneKeys) {
  EXPECT_EQ(textProperties().size() + messageMethods().size(), 61u);
  for (const QMetaMethod& method : messageMethods()) {
    EXPECT_EQ(method.parameterCount(), 1) << method.name().toStdString();
  }
}

TEST(L10nCatalogue, EveryPlainTextIsTranslated) {
  // One object is reused and switched between locales, as at run time. The ASSERT stops the loop
  // if a code resolves to another catalogue, since every later check would then test the wrong
  // texts.
  L10n l10n;
  for (const QString& locale : supportedAppLocales()) {
    l10n.setLocale(locale);
    ASSERT_EQ(l10n.locale(), locale);
    for (const QMetaProperty& property : textProperties()) {
      const QString text = property.read(&l10n).toString();
      EXPECT_FALSE(text.trimmed().isEmpty()) << locale.toStdString() << " " << property.name();
      // A brace left in a plain text means a placeholder was never filled.
      EXPECT_FALSE(text.contains(u'{') || text.contains(u'}'))
          << locale.toStdString() << " " << property.name();
    }
    EXPECT_EQ(l10n.sectionTv(), "TV") << locale.toStdString();
    EXPECT_TRUE(l10n.openOnTv().contains("Orvan")) << locale.toStdString();
  }
}

TEST(L10nCatalogue, TextParametersAppearExactlyOnce) {
  // A marker unlikely to occur in any translation, so counting it finds only the substituted
  // argument.
  const QString sentinel = QStringLiteral("\u27e6value\u27e7");
  L10n l10n;
  for (const QString& locale : supportedAppLocales()) {
    l10n.setLocale(locale);
    for (const QMetaMethod& method : messageMethods()) {
      if (method.parameterType(0) != QMetaType::QString) continue;
      const QString text = callWithText(l10n, method, sentinel);
      EXPECT_EQ(text.count(sentinel), 1) << locale.toStdString() << " " << method.name().data();
      // Longer than the marker means the message has text of its own around the argument.
      EXPECT_GT(text.size(), sentinel.size())
          << locale.toStdString() << " " << method.name().data();
    }
  }
}

// Integer messages, plural or not: every count gives its own text, and any number written in the
// text is the count itself, in ASCII digits (so a fixed form such as "1 screen" is only ever used
// for 1). The range covers every remainder modulo 100 that CLDR rules distinguish, twice.
TEST(L10nCatalogue, IntegerParametersAreWrittenAsPlainNumbers) {
  // Matches every run of digits, with a leading minus sign included, so each number in the text is
  // compared whole.
  static const QRegularExpression digits(QStringLiteral("-?\\d+"));
  L10n l10n;
  for (const QString& locale : supportedAppLocales()) {
    l10n.setLocale(locale);
    for (const QMetaMethod& method : messageMethods()) {
      if (method.parameterType(0) != QMetaType::LongLong) continue;
      std::set<QString> seen;
      for (qint64 n = 0; n <= 250; ++n) {
        const QString text = callWithInt(l10n, method, n);
        const std::string where =
            locale.toStdString() + " " + method.name().toStdString() + " " + std::to_string(n);
        // insert reports false for a text already produced by an earlier count.
        EXPECT_TRUE(seen.insert(text).second) << where << ": same text as another count";
        // Example: a ru "one" form fixed as "1 screen" would give "1" for n = 21, and "1" does not
        // equal "21".
        for (const auto& match : digits.globalMatch(text)) {
          EXPECT_EQ(match.captured(), QString::number(n)) << where << ": " << text.toStdString();
        }
      }
    }
  }
}

// Counts of things are never negative, but codes and indices may be: those keep the minus sign.
TEST(L10nCatalogue, NegativeNumbersKeepTheirSign) {
  // Each of the four messages must show -1 exactly once, with its sign, in every locale.
  for (const QString& locale : supportedAppLocales()) {
    auto instance = createAppLocalizations(locale);
    for (const QString& text : {instance->padsInstallFailed(-1), instance->screenN(-1),
                                instance->padN(-1), instance->portN(-1)}) {
      EXPECT_EQ(text.count(QStringLiteral("-1")), 1)
          << locale.toStdString() << ": " << text.toStdString();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Lookup

struct LookupCase {
  const char* locale;
  // Also the name expected from localeName and resolveAppLocale when a catalogue is found.
  const char* catalogue;  // empty: unsupported
};

TEST(L10nLookup, ChoosesTheCatalogueOfTheCanonicalLanguage) {
  // Covers deprecated codes (iw, in, mo, tl, no, BU), script and region choosing the zh variant
  // (zh-Hant alone gives zh), mixed case, encoding, modifier and extension suffixes, and input
  // that is empty or unusable.
  const LookupCase cases[] = {
      {"pt_BR", "pt"},
      {"pt_PT", "pt_PT"},
      {"pt-PT", "pt_PT"},
      {"pt", "pt"},
      {"zh_HK", "zh"},
      {"zh_CN", "zh"},
      {"zh_TW", "zh_TW"},
      {"zh-Hant-TW", "zh_TW"},
      {"zh-Hant", "zh"},
      {"zh-Hans-CN", "zh"},
      {"iw", "he"},
      {"iw_IL", "he"},
      {"in", "id"},
      {"in_ID", "id"},
      {"mo", "ro"},
      {"tl_PH", "fil"},
      {"en_GB", "en"},
      {"EN_gb", "en"},
      {"en", "en"},
      {"en-US-u-ca-gregory", "en"},
      {"de_DE.UTF-8", "de"},
      {"de_DE@euro", "de"},
      {"sr-Latn-RS", "sr"},
      {"uz_Cyrl_UZ", "uz"},
      {"nb_NO", "nb"},
      {"no_NO", "nb"},
      {"fil", "fil"},
      {"ar-EG-u-nu-arab", "ar"},
      {"my_BU", "my"},
      {"is", ""},
      {"is_IS", ""},
      {"", ""},
      {"C", ""},
      {"POSIX", ""},
      {"!!!", ""},
      {"x-private", ""},
      {"garbage-garbage-xxx", ""},
      {"_", ""},
      {"@", ""},
      {"en@", "en"},
      {"pt_TW", "pt"},
  };
  for (const LookupCase& c : cases) {
    const QString locale = QString::fromUtf8(c.locale);
    const QString expected = QString::fromUtf8(c.catalogue);
    // All four entry points must agree on every input. An unsupported input needs a quoted copy of
    // itself in the error and falls back to en.
    EXPECT_EQ(catalogueLocaleFor(locale), expected) << c.locale;
    EXPECT_EQ(isSupportedAppLocale(locale), !expected.isEmpty()) << c.locale;
    QString error;
    auto instance = lookupAppLocalizations(locale, error);
    if (expected.isEmpty()) {
      EXPECT_FALSE(instance) << c.locale;
      EXPECT_TRUE(error.contains(u'"' + locale + u'"')) << error.toStdString();
      EXPECT_EQ(resolveAppLocale({locale}), "en") << c.locale;
    } else {
      ASSERT_TRUE(instance) << c.locale;
      EXPECT_EQ(instance->localeName(), expected) << c.locale;
      EXPECT_EQ(resolveAppLocale({locale}), expected) << c.locale;
    }
  }
}

TEST(L10nLookup, CanonicalisesDeprecatedCodes) {
  // Canonicalisation replaces deprecated language and region codes, drops the script while keeping
  // the country, and normalises case (pt_pt gives pt and PT); empty input stays empty.
  const std::pair<const char*, CanonicalLocale> cases[] = {
      {"iw_IL", {"he", "IL"}}, {"in", {"id", ""}},           {"mo_MD", {"ro", "MD"}},
      {"my_BU", {"my", "MM"}}, {"zh-Hant-TW", {"zh", "TW"}}, {"pt_pt", {"pt", "PT"}},
      {"", {"", ""}},
  };
  for (const auto& [input, expected] : cases) {
    const CanonicalLocale canonical = canonicalLocale(input);
    EXPECT_EQ(canonical.language, expected.language) << input;
    EXPECT_EQ(canonical.country, expected.country) << input;
  }
}

TEST(L10nLookup, SurvivesHostileText) {
  // Very long runs, an embedded NUL, non-Latin letters and a pile of '@' before a code. Whatever
  // happens, the result must be one of the supported catalogues.
  const QString inputs[] = {QString(5000, u'a'), QString(300, u'-'), QStringLiteral("zh_TW\u0000x"),
                            QStringLiteral("\u00e9\u00e8_\u4e2d"), QString(200, u'@') + "pt"};
  for (const QString& input : inputs) {
    const QString catalogue = resolveAppLocale({input});
    EXPECT_TRUE(supportedAppLocales().contains(catalogue));
  }
}

TEST(L10nLookup, FirstSupportedPreferenceWins) {
  EXPECT_EQ(resolveAppLocale({}), "en");
  // is-IS is skipped, de-CH resolves to de, and fr is never reached; with nothing supported, or
  // nothing given, the result is en.
  EXPECT_EQ(resolveAppLocale({"is-IS", "de-CH", "fr"}), "de");
  EXPECT_EQ(resolveAppLocale({"zh-Hant-TW", "en"}), "zh_TW");
  EXPECT_EQ(resolveAppLocale({"xx", "yy"}), "en");
}

TEST(L10nLookup, DelegateLoadsAtOnceAndNeverReloads) {
  // The delegate follows the same lookup as the free functions; shouldReload is false when
  // compared with another delegate.
  const AppLocalizationsDelegate delegate;
  EXPECT_TRUE(delegate.isSupported("pt_BR"));
  EXPECT_FALSE(delegate.isSupported("is"));
  QString error;
  EXPECT_EQ(delegate.load("pt_BR", error)->localeName(), "pt");
  EXPECT_FALSE(delegate.load("is", error));
  EXPECT_TRUE(error.contains("\"is\""));
  EXPECT_FALSE(delegate.shouldReload(AppLocalizationsDelegate()));
}

// CTest runs this executable with LANGUAGE=is:pt_PT:de (see CMakeLists.txt): Icelandic has no
// catalogue, so Portuguese (Portugal) wins.
TEST(L10nLookup, PlatformPreferencesChooseTheStartLocale) {
  // Holds in any environment; the exact locale is checked only when the expected LANGUAGE value is
  // set.
  EXPECT_EQ(L10n().locale(), resolveAppLocale(platformPreferredLocales()));
  if (qgetenv("LANGUAGE") != "is:pt_PT:de") GTEST_SKIP() << "run through CTest for this check";
  EXPECT_EQ(L10n().locale(), "pt_PT") << platformPreferredLocales().join(',').toStdString();
}

// ---------------------------------------------------------------------------------------------
// Plural choice

struct SelectCase {
  const char* locale;
  int64_t count;
  PluralForms available;
  PluralForm expected;
};

// Both the locale's rules and the available forms decide. ar 0 falls in zero but has no zero form,
// so other; sl 102 falls in two and falls back to few, then to other. pt and pt_PT differ at 0,
// and an unknown locale gives other.
TEST(L10nPlural, ExplicitFormsFirstThenCldrCategoryWithFallbacks) {
  const PluralForms none;
  const PluralForms one = none.with(PluralForm::one);
  // Worked example: ru 1000000000000000021 still selects one, so the rule looks at the last digits
  // of a full 64-bit count.
  const SelectCase cases[] = {
      {"en", 0, one, other},
      {"en", 1, one, PluralForm::one},
      {"lv", 0, one.with(zero), zero},
      {"lv", 10, one.with(zero), zero},
      {"lv", 21, one.with(zero), PluralForm::one},
      {"ar", 0, one.with(two).with(few).with(many), other},  // zero category, no zero form
      {"ar", 2, one.with(two).with(few).with(many), two},
      {"ar", 103, one.with(two).with(few).with(many), few},
      {"ar", 11, one.with(two).with(few).with(many), many},
      {"ar", 102, one.with(two).with(few).with(many), other},
      {"ru", 21, one.with(few).with(many), PluralForm::one},
      {"ru", 0, one.with(few).with(many), many},
      {"ru", 1000000000000000021, one.with(few).with(many), PluralForm::one},
      {"sl", 102, one.with(two).with(few), two},
      {"sl", 102, one.with(few), few},  // two category, no two form: few
      {"sl", 102, one, other},
      {"fr", 0, one, PluralForm::one},
      {"fr", 1000000, one, other},  // many category, no many form
      {"pt", 0, one, PluralForm::one},
      {"pt_PT", 0, one, other},
      {"ja", 1, none, other},
      {"he", 2, one.with(two), two},
      {"he", 2, one, other},
      {"xx", 5, one, other},
  };
  for (const SelectCase& c : cases) {
    EXPECT_EQ(PluralSelector(c.locale).select(c.count, c.available), c.expected)
        << c.locale << " " << c.count;
  }
  // The category is checked here even though select gives other for fr 1000000 when no many form
  // exists.
  EXPECT_EQ(PluralSelector("fr").category(1000000000000000000), many);
}

struct MessageCase {
  const char* locale;
  const char* key;
  qint64 count;
  const char* expected;
};

// Key names not matched above all go to padN.
QString message(const AppLocalizations& catalogue, const QString& key, qint64 count) {
  if (key == "screensCount") return catalogue.screensCount(count);
  if (key == "padsCount") return catalogue.padsCount(count);
  if (key == "padsInstallFailed") return catalogue.padsInstallFailed(count);
  if (key == "screenN") return catalogue.screenN(count);
  if (key == "portN") return catalogue.portN(count);
  return catalogue.padN(count);
}

TEST(L10nPlural, MessagesUseTheFormOfTheCount) {
  // Expected texts match the selector cases above: pt uses the singular for 0 while pt_PT uses the
  // plural, and ru 21 uses the "one" form.
  const MessageCase cases[] = {
      {"en", "screensCount", 0, "0 screens"},
      {"en", "screensCount", 1, "1 screen"},
      {"en", "screensCount", 2, "2 screens"},
      {"en", "padsCount", 1, "1 connected"},
      {"en", "padsCount", 3, "3 connected"},
      {"en", "padsInstallFailed", -1, "Driver installation failed (code -1)."},
      {"en", "padsInstallFailed", -1073741819, "Driver installation failed (code -1073741819)."},
      {"en", "portN", 47801, "Port 47801"},
      {"en", "screenN", 12345, "Screen 12345"},
      {"hu", "screenN", 2, "2. k\u00e9perny\u0151"},
      {"lv", "screensCount", 0, "0 ekr\u0101nu"},
      {"lv", "screensCount", 1, "1 ekr\u0101ns"},
      {"lv", "screensCount", 3, "3 ekr\u0101ni"},
      {"ar", "screensCount", 1, "\u0634\u0627\u0634\u0629 \u0648\u0627\u062d\u062f\u0629"},
      {"ar", "screensCount", 2, "\u0634\u0627\u0634\u062a\u0627\u0646"},
      {"ar", "screensCount", 3, "3 \u0634\u0627\u0634\u0627\u062a"},
      {"ar", "screensCount", 11, "11 \u0634\u0627\u0634\u0629"},
      {"ru", "screensCount", 1, "1 \u044d\u043a\u0440\u0430\u043d"},
      {"ru", "screensCount", 2, "2 \u044d\u043a\u0440\u0430\u043d\u0430"},
      {"ru", "screensCount", 5, "5 \u044d\u043a\u0440\u0430\u043d\u043e\u0432"},
      {"ru", "screensCount", 21, "21 \u044d\u043a\u0440\u0430\u043d"},
      {"pl", "screensCount", 22, "22 ekrany"},
      {"pl", "screensCount", 25, "25 ekran\u00f3w"},
      {"sl", "screensCount", 102, "102 zaslona"},
      {"sl", "screensCount", 103, "103 zasloni"},
      {"sl", "screensCount", 105, "105 zaslonov"},
      {"pt", "screensCount", 0, "0 tela"},
      {"pt_PT", "screensCount", 0, "0 ecr\u00e3s"},
      {"ja", "padsInstallFailed", -1,
       "\u30c9\u30e9\u30a4\u30d0\u30fc\u306e\u30a4\u30f3\u30b9"
       "\u30c8\u30fc\u30eb\u306b\u5931\u6557\u3057\u307e\u3057"
       "\u305f\uff08\u30b3\u30fc\u30c9 -1\uff09\u3002"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(message(*catalogue(c.locale), c.key, c.count), QString::fromUtf8(c.expected))
        << c.locale << " " << c.key << " " << c.count;
  }
}

// ---------------------------------------------------------------------------------------------
// QML object

TEST(L10nObject, SwitchesLocaleAtRunTime) {
  // The first setLocale runs before the connect, so it is not counted among the changes.
  L10n l10n;
  l10n.setLocale("en");
  int changes = 0;
  QObject::connect(&l10n, &L10n::localeChanged, [&] { ++changes; });

  l10n.setLocale("de_DE");
  // de_DE resolves to de, which is the first change.
  EXPECT_EQ(l10n.locale(), "de");
  // Reading through the meta-object must give the same text as the catalogue's own accessor.
  EXPECT_EQ(l10n.property("statusStopped").toString(), l10n.catalogue().statusStopped());
  EXPECT_NE(l10n.statusStopped(), "Stopped");
  l10n.setLocale("de-AT");  // same catalogue: no change
  EXPECT_EQ(changes, 1);

  l10n.setLocale("ar_EG");
  EXPECT_TRUE(l10n.rightToLeft());
  // ar_EG was the second change and the fallback to en for is is the third; rightToLeft follows
  // the current catalogue each time.
  l10n.setLocale("is");
  EXPECT_EQ(l10n.locale(), "en");
  EXPECT_FALSE(l10n.rightToLeft());
  EXPECT_EQ(l10n.statusStopped(), "Stopped");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(l10n.supportedLocales().size(), 62);
}

TEST(L10nObject, IsAQmlSingleton) {
  const QMetaObject& meta = L10n::staticMetaObject;
  // These class-info values are what Qt's QML_ELEMENT and QML_SINGLETON macros record, so QML sees
  // L10n as one shared instance.
  EXPECT_STREQ(meta.classInfo(meta.indexOfClassInfo("QML.Element")).value(), "auto");
  EXPECT_STREQ(meta.classInfo(meta.indexOfClassInfo("QML.Singleton")).value(), "true");
}

}  // namespace
