// The generator refuses broken catalogues: each case breaks one thing in a small copy of the real
// data and expects the build step to fail with a message naming the problem.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <map>

namespace {

// File name -> contents of a catalogue data directory.
using Catalogue = std::map<QString, QJsonObject>;

// Reads one real catalogue file from the directory that L10N_DATA_DIR names at build time. A
// failed open is recorded as a test failure naming the file, but the run goes on and the
// unreadable content parses to an empty object.
QJsonObject readSourceFile(const QString& name) {
  QFile file(QStringLiteral(L10N_DATA_DIR "/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Builds one manifest entry; "base" is written only when a base code is given, so a plain
// language's entry has no such key. The listed forms leave out other: en lists only "one" and ja
// lists none.
QJsonObject localeEntry(const char* code, QStringList forms, const char* base = nullptr) {
  QJsonObject entry{{"code", code}, {"pluralForms", QJsonArray::fromStringList(forms)}};
  if (base) entry["base"] = base;
  return entry;
}

// English, a language without plural forms, one with three, and a regional variant.
Catalogue smallCatalogue() {
  // Only five real locale files are copied, which keeps each generator run small while still
  // covering one language with no forms besides other, one with three, and a variant with its
  // base.
  Catalogue catalogue;
  for (const char* code : {"en", "ja", "ru", "pt", "pt_PT"}) {
    catalogue[QString::fromLatin1(code) + ".json"] =
        readSourceFile(QString::fromLatin1(code) + ".json");
  }
  // The manifest is written here rather than read, so the reference locale and pt_PT's base are
  // fixed by the test. pt_PT must stay at index 4, because the last broken case replaces that
  // element.
  catalogue["catalogue.json"] = QJsonObject{
      {"reference", "en"},
      {"locales", QJsonArray{localeEntry("en", {"one"}), localeEntry("ja", {}),
                             localeEntry("ru", {"one", "few", "many"}), localeEntry("pt", {"one"}),
                             localeEntry("pt_PT", {"one"}, "pt")}}};
  return catalogue;
}

struct Result {
  int exitCode = -1;
  // The generator's standard error, which each broken case searches for its expected message.
  QString errors;
};

// Writes the catalogue into a fresh temporary directory and runs the generator on it. The
// directory and everything the generator writes into it are removed on return.
Result runGenerator(const Catalogue& catalogue) {
  QTemporaryDir dir;
  EXPECT_TRUE(dir.isValid());
  // Each map key becomes a file name, so the manifest sits in the same directory as the locale
  // files it lists.
  for (const auto& [name, object] : catalogue) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
  }
  QProcess gen;
  // Arguments in order: the manifest path, the data directory, and an output directory inside the
  // same temporary directory.
  gen.start(QStringLiteral(L10N_GEN_PATH),
            {dir.filePath("catalogue.json"), dir.path(), dir.filePath("out")});
  // Waiting longer than 60 seconds counts as a failure, but the exit code and messages are still
  // returned.
  EXPECT_TRUE(gen.waitForFinished(60000));
  return {gen.exitCode(), QString::fromUtf8(gen.readAllStandardError())};
}

// Both the map's operator[] and QJsonObject's operator[] insert what is missing, so this can add a
// new key as well as replace one; the unknown-key case relies on that.
void setText(Catalogue& c, const char* file, const char* key, const QString& text) {
  c[file][key] = text;
}

void setForms(Catalogue& c, const char* file, const char* key, const QJsonObject& forms) {
  c[file][key] = forms;
}

// One deliberate defect. The expected message is matched as a substring, so it can leave out any
// prefix the generator adds.
struct BrokenCase {
  const char* what;
  std::function<void(Catalogue&)> breakIt;
  const char* expected;  // part of the generator's message
};

// A baseline for the cases below: if the untouched catalogue already failed, every broken case
// would pass for the wrong reason.
TEST(L10nGenerator, AcceptsTheRealData) {
  const Result result = runGenerator(smallCatalogue());
  EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
}

TEST(L10nGenerator, RefusesBrokenCatalogues) {
  // A complete set of ru's forms (one, few, many and other); each case copies it and spoils
  // exactly one form.
  const QJsonObject ruForms{{"one", "{count} экран"},
                            {"few", "{count} экрана"},
                            {"many", "{count} экранов"},
                            {"other", "{count} экрана"}};
  const BrokenCase cases[] = {
      {"missing key", [](Catalogue& c) { c["ru.json"].remove("stop"); },
       "ru.json: stop: missing translation"},
      {"empty text", [](Catalogue& c) { setText(c, "ru.json", "tryAgain", ""); },
       "tryAgain: must be a non-empty text"},
      {"lost placeholder",
       [](Catalogue& c) { setText(c, "ru.json", "statusTvConnected", "Телевизор подключён"); },
       "statusTvConnected: placeholders none, expected {tv}"},
      {"renamed placeholder", [](Catalogue& c) { setText(c, "ru.json", "screenN", "Экран {m}"); },
       "screenN: placeholders {m}, expected {n}"},
      {"doubled placeholder",
       [](Catalogue& c) { setText(c, "ru.json", "statusError", "{detail}: {detail}"); },
       "placeholders {detail}, {detail}, expected {detail}"},
      {"stray brace", [](Catalogue& c) { setText(c, "ru.json", "stop", "Стоп}"); },
       "stop: unmatched '}'"},
      {"unknown key", [](Catalogue& c) { setText(c, "ru.json", "bogus", "x"); },
       "bogus: unknown key"},
      {"missing plural form",
       [&](Catalogue& c) {
         // Dropping "many" leaves a set that is otherwise valid, so the only possible complaint is
         // the missing form.
         QJsonObject forms = ruForms;
         forms.remove("many");
         setForms(c, "ru.json", "screensCount", forms);
       },
       "screensCount: missing plural form many"},
      {"form the locale does not use",
       [](Catalogue& c) {
         // ja lists no forms besides other, so giving it a "one" form must be refused even though
         // the text itself is fine.
         setForms(c, "ja.json", "padsCount",
                  {{"one", "1 台接続中"}, {"other", "{count} 台接続中"}});
       },
       "padsCount.one: form not used by this locale"},
      {"fixed text for a form that holds many counts",
       [&](Catalogue& c) {
         // In ru the "one" form also covers 21, 31 and so on, so text with a fixed digit would
         // print 1 for 21.
         QJsonObject forms = ruForms;
         forms["one"] = "1 экран";
         setForms(c, "ru.json", "screensCount", forms);
       },
       "screensCount.one: needs {count}: this form is used for 1, 21 and more"},
      {"product name translated",
       [](Catalogue& c) {
         setText(c, "ru.json", "openOnTv", "Откройте приложение на телевизоре.");
       },
       "openOnTv: must contain \"Orvan\""},
      {"TV label translated", [](Catalogue& c) { setText(c, "ru.json", "sectionTv", "ТВ"); },
       "sectionTv: must be \"TV\" in every locale"},
      {"wrong locale tag", [](Catalogue& c) { setText(c, "ja.json", "@@locale", "jp"); },
       "ja.json: \"@@locale\" must be \"ja\""},
      {"file outside the manifest", [](Catalogue& c) { c["xx.json"] = c["ja.json"]; },
       "xx.json: not listed in the manifest"},
      {"variant inherits messages with other plural forms",
       [](Catalogue& c) {
         // The locales array is copied out, changed and assigned back, because toArray returns a
         // copy.
         QJsonArray locales = c["catalogue.json"]["locales"].toArray();
         locales[4] = localeEntry("pt_PT", {"one", "many"}, "pt");
         c["catalogue.json"]["locales"] = locales;
         // Removing both plural messages makes pt_PT inherit them from pt, whose forms now differ
         // from pt_PT's new ones.
         c["pt_PT.json"].remove("screensCount");
         c["pt_PT.json"].remove("padsCount");
       },
       "pt_PT: screensCount: plural forms differ from pt; translate it"},
  };
  for (const BrokenCase& broken : cases) {
    // Each case starts from a fresh copy, so defects never pile up and each message can be traced
    // to a single change.
    Catalogue catalogue = smallCatalogue();
    broken.breakIt(catalogue);
    const Result result = runGenerator(catalogue);
    // Both conditions are needed: a failing exit code alone could come from some other error than
    // the one planted.
    EXPECT_NE(result.exitCode, 0) << broken.what;
    EXPECT_TRUE(result.errors.contains(QString::fromUtf8(broken.expected)))
        << broken.what << "\n  expected: " << broken.expected
        << "\n  got: " << result.errors.toStdString();
  }
}

}  // namespace
