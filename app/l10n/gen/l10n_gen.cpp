// Build-time generator of the localisation catalogue.
//
// Reads the catalogue manifest (locales in catalogue order with the plural forms each provides)
// and one JSON data file per locale, checks every translation against the English reference, and
// writes the C++ sources of the catalogue: the AppLocalizations interface, one class per locale and
// the QML-facing L10n object. Any missing, extra or malformed translation is reported with its file
// and key, and the build stops.
//
// Usage: l10n_gen <manifest.json> <data-dir> <output-dir>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "plural.h"

namespace {

// Plural forms that may be fixed texts are checked against every count in this range.
constexpr int64_t kPluralCheckLimit = 10000;

// Text parameters become const QString& arguments and integers become qint64 arguments in the
// generated signatures; patternExpression formats integers with QString::number.
enum class ParamType { text, integer };

struct Param {
  QString name;
  ParamType type = ParamType::text;
};

// One key of the reference catalogue.
struct MessageDef {
  QString key;
  // Left empty for plural messages, whose English forms are read later from the reference locale
  // file.
  QString english;  // plain and parameterised texts
  QString description;
  std::vector<Param> params;
  QString pluralParam;  // set for plural messages
  QStringList keep;     // texts every translation must contain unchanged
  // checkRules requires every locale's text to equal the English one exactly.
  bool sameInEveryLocale = false;
  bool isPlural() const { return !pluralParam.isEmpty(); }
};

// A text split at its placeholders: literal runs and parameter names.
struct Segment {
  // When isParam is true, text holds the parameter name without braces.
  bool isParam = false;
  QString text;
};
using Pattern = std::vector<Segment>;

// A translated message: a text, or one text per plural form.
struct Message {
  Pattern text;
  // Used only by plural messages. The map is ordered by PluralForm, which fixes the order of cases
  // in generated code and comments.
  std::map<PluralForm, Pattern> forms;
};

struct LocaleDef {
  QString code;  // "de", "pt_PT"
  // A variant may omit keys; in the generated code its class derives from the base's class and
  // inherits those texts.
  QString base;  // base locale of a regional variant
  // Never contains "other", because readManifest rejects it; every locale has that form
  // implicitly.
  PluralForms forms;
  std::map<QString, Message> messages;  // by key
};

// Collects every problem, so one run reports them all; run() checks any() between phases and
// stops.
class Errors {
 public:
  void add(const QString& where, const QString& what) {
    lines_ << where + QStringLiteral(": ") + what;
  }
  bool any() const { return !lines_.isEmpty(); }
  void print() const {
    for (const QString& line : lines_) std::fprintf(stderr, "l10n_gen: %s\n", qPrintable(line));
  }

 private:
  QStringList lines_;
};

// Only ASCII letters, digits and '_' are allowed, with no leading digit. isLetter accepts "é", but
// the check against 0x7f rejects it.
bool isIdentifier(const QString& name) {
  if (name.isEmpty() || !(name[0].isLetter() || name[0] == u'_')) return false;
  for (QChar c : name) {
    if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 0x7f) return false;
  }
  return true;
}

// Splits `text` at "{name}" placeholders. Any other brace is an error.
std::optional<Pattern> parsePattern(const QString& text, QString& error) {
  Pattern pattern;
  QString literal;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // Closing braces of placeholders are skipped by the jump to close, so any '}' seen here is
    // unmatched. There is no escape for literal braces.
    if (c == u'}') {
      error = QStringLiteral("unmatched '}'");
      return std::nullopt;
    }
    if (c != u'{') {
      literal += c;
      continue;
    }
    // The first '}' ends the name. Without one the name is empty, and with "{a{b}" it is "a{b";
    // both fail isIdentifier.
    const qsizetype close = text.indexOf(u'}', i + 1);
    const QString name = close < 0 ? QString() : text.mid(i + 1, close - i - 1);
    if (!isIdentifier(name)) {
      error = QStringLiteral("'{' does not start a placeholder such as {name}");
      return std::nullopt;
    }
    // Pending literal text is flushed before each placeholder. For example, "Hi {name}!" gives "Hi
    // ", {name}, "!", and two adjacent placeholders give two consecutive parameter segments.
    if (!literal.isEmpty()) pattern.push_back({false, literal});
    literal.clear();
    pattern.push_back({true, name});
    i = close;
  }
  if (!literal.isEmpty()) pattern.push_back({false, literal});
  return pattern;
}

// This is a multiset, so "{n} of {n}" counts n twice and no longer equals a declared set with one
// n.
std::multiset<QString> placeholders(const Pattern& pattern) {
  std::multiset<QString> names;
  for (const Segment& s : pattern) {
    if (s.isParam) names.insert(s.text);
  }
  return names;
}

// Names come out sorted, as the multiset orders them; an empty set reads "none".
QString describeNames(const std::multiset<QString>& names) {
  QStringList list;
  for (const QString& n : names) list << QLatin1Char('{') + n + QLatin1Char('}');
  return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

// A file that cannot be read and a document that is not a JSON object, such as a top-level array,
// are both recorded with the path. The parse offset is given for syntax errors.
std::optional<QJsonObject> readJsonObject(const QString& path, Errors& errors) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    errors.add(path, QStringLiteral("cannot read: ") + file.errorString());
    return std::nullopt;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    errors.add(path, QStringLiteral("not a JSON object: ") + parseError.errorString() +
                         QStringLiteral(" at offset ") + QString::number(parseError.offset));
    return std::nullopt;
  }
  return doc.object();
}

// ---------------------------------------------------------------------------------------------
// Reading the manifest and the reference

std::vector<LocaleDef> readManifest(const QJsonObject& manifest, const QString& path,
                                    QString& reference, Errors& errors) {
  // A missing "reference" gives an empty code. Entries without a code are skipped, so the empty
  // code is then reported as not listed.
  reference = manifest.value(QStringLiteral("reference")).toString();
  std::vector<LocaleDef> locales;
  std::set<QString> seen;
  for (const QJsonValue& entry : manifest.value(QStringLiteral("locales")).toArray()) {
    const QJsonObject object = entry.toObject();
    LocaleDef locale;
    locale.code = object.value(QStringLiteral("code")).toString();
    locale.base = object.value(QStringLiteral("base")).toString();
    const QString where = path + QStringLiteral(": ") + locale.code;
    if (locale.code.isEmpty()) {
      errors.add(path, QStringLiteral("locale without code"));
      continue;
    }
    // A duplicate is still kept, but the error stops the run before any data is read.
    if (!seen.insert(locale.code).second) errors.add(where, QStringLiteral("listed twice"));
    for (const QJsonValue& name : object.value(QStringLiteral("pluralForms")).toArray()) {
      PluralForm form;
      // An unknown name, or "other", is reported and skipped; the rest of the locale is still
      // read.
      if (!pluralFormFromName(name.toString().toStdString(), form) || form == PluralForm::other) {
        errors.add(where, QStringLiteral("unknown plural form ") + name.toString());
        continue;
      }
      locale.forms = locale.forms.with(form);
    }
    locales.push_back(std::move(locale));
  }
  if (!seen.contains(reference)) {
    errors.add(path, QStringLiteral("reference locale is not listed"));
  }
  for (const LocaleDef& locale : locales) {
    // A base must be another listed code; a locale naming itself is rejected.
    if (!locale.base.isEmpty() && (!seen.contains(locale.base) || locale.base == locale.code)) {
      errors.add(path, locale.code + QStringLiteral(": unknown base ") + locale.base);
    }
  }
  return locales;
}

std::optional<ParamType> paramType(const QString& name) {
  if (name == QLatin1String("text")) return ParamType::text;
  if (name == QLatin1String("int")) return ParamType::integer;
  return std::nullopt;
}

void readMessageMetadata(MessageDef& def, const QJsonObject& meta, const QString& where,
                         Errors& errors) {
  // A key without metadata gets an empty object, so it is a plain text with no parameters.
  def.description = meta.value(QStringLiteral("description")).toString();
  def.sameInEveryLocale = meta.value(QStringLiteral("sameInEveryLocale")).toBool();
  for (const QJsonValue& keep : meta.value(QStringLiteral("keep")).toArray()) {
    def.keep << keep.toString();
  }
  for (const QJsonValue& value : meta.value(QStringLiteral("parameters")).toArray()) {
    const QJsonObject object = value.toObject();
    Param param{object.value(QStringLiteral("name")).toString(), ParamType::text};
    const auto type = paramType(object.value(QStringLiteral("type")).toString());
    // A rejected parameter is dropped, so any placeholder that uses it will also be reported as
    // unexpected.
    if (!isIdentifier(param.name) || !type) {
      errors.add(where, QStringLiteral("parameters need a name and a type (text or int)"));
      continue;
    }
    param.type = *type;
    def.params.push_back(param);
  }
  // The selector must name a declared int parameter, e.g. "count" declared with type "int".
  def.pluralParam = meta.value(QStringLiteral("plural")).toString();
  if (def.isPlural()) {
    const bool intParam = std::any_of(def.params.begin(), def.params.end(), [&](const Param& p) {
      return p.name == def.pluralParam && p.type == ParamType::integer;
    });
    if (!intParam) errors.add(where, QStringLiteral("plural selector must be an int parameter"));
  }
}

// Keys of the reference in file order would be lost by QJsonObject (it sorts), so the reference
// defines the key set and the generated code lists keys alphabetically.
std::vector<MessageDef> readReference(const QJsonObject& reference, const QString& path,
                                      Errors& errors) {
  std::vector<MessageDef> defs;
  // QJsonObject iterates in key order, so defs, and every generated list of keys, come out
  // alphabetical. Keys starting with '@' hold metadata.
  for (auto it = reference.begin(); it != reference.end(); ++it) {
    if (it.key().startsWith(u'@')) continue;
    MessageDef def;
    def.key = it.key();
    const QString where = path + QStringLiteral(": ") + def.key;
    if (!isIdentifier(def.key)) errors.add(where, QStringLiteral("key is not an identifier"));
    readMessageMetadata(def, reference.value(QLatin1Char('@') + def.key).toObject(), where, errors);
    // Plural values are objects of forms; their reference forms come through readLocale like any
    // other locale's.
    if (!def.isPlural()) def.english = it.value().toString();
    defs.push_back(std::move(def));
  }
  // A second pass reports "@key" entries that have no "key"; "@@locale" is the one exemption.
  for (auto it = reference.begin(); it != reference.end(); ++it) {
    const QString key = it.key();
    if (key.startsWith(u'@') && key != QLatin1String("@@locale") &&
        !reference.contains(key.mid(1))) {
      errors.add(path, QStringLiteral("metadata for unknown key ") + key);
    }
  }
  return defs;
}

// ---------------------------------------------------------------------------------------------
// Checking translations

bool hasSurroundingSpace(const QString& text) {
  // Empty text gives false; checkText has already rejected it.
  return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
}

bool hasControlCharacter(const QString& text) {
  // Category Cc covers characters such as tab and newline.
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<Pattern> checkText(const QJsonValue& value, const QString& where, Errors& errors) {
  // Numbers, objects and empty strings all stop here, before any placeholder check.
  if (!value.isString() || value.toString().isEmpty()) {
    errors.add(where, QStringLiteral("must be a non-empty text"));
    return std::nullopt;
  }
  const QString text = value.toString();
  // This error does not stop parsing, so placeholder problems in the same text are reported as
  // well.
  if (hasSurroundingSpace(text) || hasControlCharacter(text)) {
    errors.add(where, QStringLiteral("leading or trailing space, or a control character"));
  }
  QString error;
  auto pattern = parsePattern(text, error);
  if (!pattern) errors.add(where, error);
  return pattern;
}

// Passing false leaves out the plural selector, which gives the set a form may use when it omits
// the count.
std::multiset<QString> paramNames(const MessageDef& def, bool withPluralParam) {
  std::multiset<QString> names;
  for (const Param& p : def.params) {
    if (withPluralParam || p.name != def.pluralParam) names.insert(p.name);
  }
  return names;
}

// Counts in [0, kPluralCheckLimit] for which a locale's plural messages use `form`.
std::vector<int64_t> countsUsingForm(const PluralSelector& selector, PluralForms forms,
                                     PluralForm form) {
  std::vector<int64_t> counts;
  // The selector is asked 10001 times for each form that omits the count. For English "one", only
  // 1 qualifies, so the omission is accepted.
  for (int64_t n = 0; n <= kPluralCheckLimit; ++n) {
    if (selector.select(n, forms) == form) counts.push_back(n);
  }
  return counts;
}

// A plural form must show every parameter, except that it may leave out the count when only one
// count ever selects it (English "1 screen"); "{count}" is needed wherever the category holds
// several numbers (Russian one: 1, 21, 31…).
void checkPluralForm(const MessageDef& def, const Pattern& pattern, PluralForm form,
                     const QString& locale, PluralForms forms, const QString& where,
                     Errors& errors) {
  std::multiset<QString> found = placeholders(pattern);
  const std::multiset<QString> all = paramNames(def, true);
  // A form must show either every parameter or every parameter except the count; any other set is
  // reported.
  const bool withCount = found == all;
  if (!withCount && found != paramNames(def, false)) {
    errors.add(where, QStringLiteral("placeholders %1, expected %2")
                          .arg(describeNames(found), describeNames(all)));
    return;
  }
  if (withCount) return;
  const PluralSelector selector(locale.toStdString());
  const std::vector<int64_t> counts = countsUsingForm(selector, forms, form);
  // When no count in range selects the form, the list is empty and no error is raised. With two or
  // more counts, the first two are named, e.g. "used for 1, 21 and more".
  if (counts.size() > 1) {
    errors.add(where, QStringLiteral("needs {%1}: this form is used for %2, %3 and more")
                          .arg(def.pluralParam)
                          .arg(counts[0])
                          .arg(counts[1]));
  }
}

std::optional<Message> checkMessage(const MessageDef& def, const QJsonValue& value,
                                    const LocaleDef& locale, const QString& where, Errors& errors) {
  Message message;
  // A plain text must show exactly the declared parameters, each as often as declared.
  if (!def.isPlural()) {
    auto pattern = checkText(value, where, errors);
    if (!pattern) return std::nullopt;
    const auto found = placeholders(*pattern);
    if (found != paramNames(def, true)) {
      errors.add(where, QStringLiteral("placeholders %1, expected %2")
                            .arg(describeNames(found), describeNames(paramNames(def, true))));
    }
    message.text = std::move(*pattern);
    return message;
  }
  // toObject gives an empty object for non-objects, so the isObject test below decides the error.
  const QJsonObject object = value.toObject();
  if (!value.isObject()) {
    errors.add(where, QStringLiteral("plural message must be an object of forms"));
    return std::nullopt;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    PluralForm form;
    const QString formWhere = where + QLatin1Char('.') + it.key();
    // A known form that this locale does not provide is reported with the forms it does provide.
    if (!pluralFormFromName(it.key().toStdString(), form) ||
        (form != PluralForm::other && !locale.forms.has(form))) {
      errors.add(formWhere, QStringLiteral("form not used by this locale (it provides %1)")
                                .arg(QString::fromStdString(locale.forms.describe())));
      continue;
    }
    auto pattern = checkText(it.value(), formWhere, errors);
    // An invalid form is not stored, so the loop below also reports it as missing.
    if (!pattern) continue;
    checkPluralForm(def, *pattern, form, locale.code, locale.forms, formWhere, errors);
    message.forms[form] = std::move(*pattern);
  }
  // Required forms are "other" plus each manifest form. A locale with {one} needs "one" and
  // "other".
  for (PluralForm form : {PluralForm::zero, PluralForm::one, PluralForm::two, PluralForm::few,
                          PluralForm::many, PluralForm::other}) {
    if ((form == PluralForm::other || locale.forms.has(form)) && !message.forms.contains(form)) {
      errors.add(where, QStringLiteral("missing plural form ") +
                            QString::fromLatin1(pluralFormName(form).data()));
    }
  }
  // The message is returned even with forms missing. The recorded errors stop the build before
  // pluralBody, which needs the "other" form.
  return message;
}

void checkRules(const MessageDef& def, const QJsonValue& value, const QString& where,
                Errors& errors) {
  // Plural objects are skipped: keep and sameInEveryLocale apply only to plain texts.
  if (!value.isString()) return;
  const QString text = value.toString();
  if (def.sameInEveryLocale && text != def.english) {
    errors.add(where, QStringLiteral("must be \"%1\" in every locale").arg(def.english));
  }
  for (const QString& keep : def.keep) {
    if (!text.contains(keep)) errors.add(where, QStringLiteral("must contain \"%1\"").arg(keep));
  }
}

void readLocale(LocaleDef& locale, const std::vector<MessageDef>& defs, const QString& dataDir,
                bool isReference, Errors& errors) {
  // The data file is named after the locale code, e.g. data/pt_PT.json.
  const QString path = dataDir + QLatin1Char('/') + locale.code + QStringLiteral(".json");
  const auto object = readJsonObject(path, errors);
  if (!object) return;
  if (object->value(QStringLiteral("@@locale")).toString() != locale.code) {
    errors.add(path, QStringLiteral("\"@@locale\" must be \"%1\"").arg(locale.code));
  }
  std::set<QString> known;
  for (const MessageDef& def : defs) {
    known.insert(def.key);
    const QString where = path + QStringLiteral(": ") + def.key;
    // Only locales without a base must translate every key; a variant inherits what it omits.
    if (!object->contains(def.key)) {
      if (locale.base.isEmpty()) errors.add(where, QStringLiteral("missing translation"));
      continue;
    }
    const QJsonValue value = object->value(def.key);
    checkRules(def, value, where, errors);
    if (auto message = checkMessage(def, value, locale, where, errors)) {
      locale.messages[def.key] = std::move(*message);
    }
  }
  // Keys absent from the reference are flagged. Only the reference may carry "@key" metadata;
  // elsewhere such keys count as unknown.
  for (auto it = object->begin(); it != object->end(); ++it) {
    const QString& key = it.key();
    const bool metadata = key == QLatin1String("@@locale") ||
                          (isReference && key.startsWith(u'@') && known.contains(key.mid(1)));
    if (!metadata && !known.contains(key)) {
      errors.add(path + QStringLiteral(": ") + key, QStringLiteral("unknown key"));
    }
  }
}

// A variant takes the plural messages it does not translate from its base language; those must
// still be right under the variant's own plural rules.
void checkInheritedPlurals(const LocaleDef& variant, const LocaleDef& base,
                           const std::vector<MessageDef>& defs, Errors& errors) {
  for (const MessageDef& def : defs) {
    // Only plural messages that the variant leaves to its base are checked.
    if (!def.isPlural() || variant.messages.contains(def.key)) continue;
    const QString where = variant.code + QStringLiteral(": ") + def.key;
    // The variant's rules may put counts into different forms, so inheriting requires the same set
    // of forms.
    if (!(variant.forms == base.forms)) {
      errors.add(where, QStringLiteral("plural forms differ from %1; translate it").arg(base.code));
      continue;
    }
    const auto it = base.messages.find(def.key);
    // A base without the key has been reported already, or inherits it in turn.
    if (it == base.messages.end()) continue;
    // The base's forms are checked again under the variant's selector, because the same form name
    // may cover different counts there.
    for (const auto& [form, pattern] : it->second.forms) {
      checkPluralForm(def, pattern, form, variant.code, variant.forms,
                      where + QStringLiteral(" (from ") + base.code + QLatin1Char(')'), errors);
    }
  }
}

void checkNoStrayFiles(const QString& dataDir, const QString& manifestName,
                       const std::vector<LocaleDef>& locales, Errors& errors) {
  // The manifest's own file name is exempt. Only *.json files are looked at; other files are
  // ignored.
  std::set<QString> expected{manifestName};
  for (const LocaleDef& locale : locales) expected.insert(locale.code + QStringLiteral(".json"));
  for (const QString& name : QDir(dataDir).entryList({QStringLiteral("*.json")}, QDir::Files)) {
    if (!expected.contains(name)) {
      errors.add(dataDir + QLatin1Char('/') + name, QStringLiteral("not listed in the manifest"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing C++

QString className(const QString& code) {
  // "pt_PT" gives AppLocalizationsPtPt and "de" gives AppLocalizationsDe.
  QString name = QStringLiteral("AppLocalizations");
  for (const QString& part : code.split(u'_'))
    name += part.left(1).toUpper() + part.mid(1).toLower();
  return name;
}

// A UTF-16 string literal in plain ASCII source: non-ASCII characters become universal names.
QString cppLiteral(const QString& text) {
  QString out = QStringLiteral("u\"");
  for (char32_t c : text.toUcs4()) {
    if (c == U'"' || c == U'\\') {
      out += QLatin1Char('\\') + QChar(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += QChar(c);
    } else if (c <= 0xffff) {
      out += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
    } else {
      out += QStringLiteral("\\U%1").arg(static_cast<uint>(c), 8, 16, QLatin1Char('0'));
    }
  }
  return out + QLatin1Char('"');
}

// Comments show the English text; the few non-ASCII signs are spelled out for any source charset.
QString commentText(QString text) {
  // Only the ellipsis and the multiplication sign are replaced; other characters pass through
  // unchanged.
  text.replace(QChar(0x2026), QStringLiteral("...")).replace(QChar(0x00d7), QStringLiteral("x"));
  return text;
}

// Returns null for an undeclared name. patternExpression relies on the checks having matched every
// placeholder to a declared parameter before generation.
const Param* findParam(const MessageDef& def, const QString& name) {
  for (const Param& p : def.params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The C++ expression that builds a pattern's text from the operation's parameters.
QString patternExpression(const MessageDef& def, const Pattern& pattern) {
  QStringList parts;
  for (const Segment& s : pattern) {
    if (!s.isParam) {
      parts << QStringLiteral("QStringLiteral(") + cppLiteral(s.text) + QLatin1Char(')');
    } else if (findParam(def, s.text)->type == ParamType::integer) {
      parts << QStringLiteral("QString::number(") + s.text + QLatin1Char(')');
    } else {
      // A pattern that is a single text parameter is wrapped as QString(name); otherwise the name
      // joins the '+' chain.
      parts << (pattern.size() == 1 ? QStringLiteral("QString(") + s.text + QLatin1Char(')')
                                    : s.text);
    }
  }
  return parts.join(QStringLiteral(" + "));
}

// Parameters keep their metadata order. For example, count:int and name:text give "key(qint64
// count, const QString& name) const".
QString signature(const MessageDef& def) {
  QStringList args;
  for (const Param& p : def.params) {
    args << (p.type == ParamType::integer ? QStringLiteral("qint64 ")
                                          : QStringLiteral("const QString& ")) +
                p.name;
  }
  return def.key + QLatin1Char('(') + args.join(QStringLiteral(", ")) + QStringLiteral(") const");
}

// For plural messages, the forms come from the reference locale's parsed message, e.g. "one:
// {count} item; other: {count} items".
QString englishComment(const MessageDef& def, const LocaleDef& reference) {
  const Message& message = reference.messages.at(def.key);
  if (!def.isPlural()) return commentText(def.english);
  QStringList forms;
  for (const auto& [form, pattern] : message.forms) {
    QString text;
    for (const Segment& s : pattern)
      text += s.isParam ? QLatin1Char('{') + s.text + QLatin1Char('}') : s.text;
    forms << QString::fromLatin1(pluralFormName(form).data()) + QStringLiteral(": ") +
                 commentText(text);
  }
  return forms.join(QStringLiteral("; "));
}

const char* kBanner =
    "// Generated by l10n_gen from app/l10n/data; edit the data files, not this file.\n";

QString interfaceHeader(const std::vector<MessageDef>& defs, const LocaleDef& reference) {
  QString out;
  QTextStream s(&out);
  s << kBanner << R"(#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <utility>

#include "plural.h"

// The message catalogue of one locale: one text per plain key and one operation per message with
// parameters. Instances are immutable and shared; integers are written as plain decimal numbers.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;
  AppLocalizations(const AppLocalizations&) = delete;
  AppLocalizations& operator=(const AppLocalizations&) = delete;

  // Canonical name of the catalogue's locale: "en", "pt_PT", "zh_TW", ...
  const QString& localeName() const { return localeName_; }
  // The plural forms, besides other, that this locale's plural messages provide.
  PluralForms pluralForms() const { return pluralForms_; }

)";
  for (const MessageDef& def : defs) {
    s << "  // " << englishComment(def, reference) << "\n";
    s << "  virtual QString " << signature(def) << " = 0;\n";
  }
  s << R"(
 protected:
  AppLocalizations(QString localeName, PluralForms pluralForms)
      : localeName_(std::move(localeName)), pluralForms_(pluralForms),
        plural_(localeName_.toStdString()) {}
  PluralForm pluralForm(qint64 count) const { return plural_.select(count, pluralForms_); }

 private:
  QString localeName_;
  PluralForms pluralForms_;
  PluralSelector plural_;
};

// Catalogue locale names: English first, then the others in catalogue order.
const QStringList& supportedAppLocales();
// A new catalogue for a name of supportedAppLocales(); null for any other text.
std::shared_ptr<const AppLocalizations> createAppLocalizations(const QString& catalogueLocale);
)";
  return out;
}

// "other" is never written, being implicit. {one, few} gives
// PluralForms().with(PluralForm::one).with(PluralForm::few).
QString formsExpression(PluralForms forms) {
  QString out = QStringLiteral("PluralForms()");
  for (PluralForm form :
       {PluralForm::zero, PluralForm::one, PluralForm::two, PluralForm::few, PluralForm::many}) {
    if (forms.has(form)) {
      out += QStringLiteral(".with(PluralForm::") +
             QString::fromLatin1(pluralFormName(form).data()) + QLatin1Char(')');
    }
  }
  return out;
}

QString catalogueHeader(const std::vector<MessageDef>& defs,
                        const std::vector<LocaleDef>& locales) {
  QString out;
  QTextStream s(&out);
  s << kBanner << "#pragma once\n\n#include \"app_localizations.h\"\n";
  for (const LocaleDef& locale : locales) {
    // Classes are written in manifest order. C++ needs a complete base class, so a base must come
    // before its variants for this header to compile.
    const QString name = className(locale.code);
    const QString base =
        locale.base.isEmpty() ? QStringLiteral("AppLocalizations") : className(locale.base);
    s << "\nclass " << name << " : public " << base << " {\n public:\n";
    s << "  " << name << "() : " << name << "(QStringLiteral(" << cppLiteral(locale.code) << "), "
      << formsExpression(locale.forms) << ") {}\n\n";
    for (const MessageDef& def : defs) {
      // Overrides are declared only for keys the locale translates; the rest come from the base
      // class. Locales without a base translate every key, or the build stopped.
      if (locale.messages.contains(def.key)) s << "  QString " << signature(def) << " override;\n";
    }
    // The protected constructor lets a derived variant pass its own name and forms up the chain.
    s << "\n protected:\n  " << name
      << "(QString localeName, PluralForms pluralForms)\n      : " << base
      << "(std::move(localeName), pluralForms) {}\n};\n";
  }
  return out;
}

QString pluralBody(const MessageDef& def, const Message& message) {
  QString out =
      QStringLiteral("  switch (pluralForm(") + def.pluralParam + QStringLiteral(")) {\n");
  // The map order puts cases in PluralForm order; "other" becomes the default branch, so every
  // count selects some text.
  for (const auto& [form, pattern] : message.forms) {
    if (form == PluralForm::other) continue;
    out += QStringLiteral("    case PluralForm::") +
           QString::fromLatin1(pluralFormName(form).data()) + QStringLiteral(":\n      return ") +
           patternExpression(def, pattern) + QStringLiteral(";\n");
  }
  out += QStringLiteral("    default:\n      return ") +
         patternExpression(def, message.forms.at(PluralForm::other)) + QStringLiteral(";\n  }\n");
  return out;
}

QString catalogueSource(const std::vector<MessageDef>& defs, const std::vector<LocaleDef>& locales,
                        const QString& reference) {
  QString out;
  QTextStream s(&out);
  s << kBanner << "#include \"app_localizations_catalogue.h\"\n";
  for (const LocaleDef& locale : locales) {
    const QString name = className(locale.code);
    s << "\n// " << locale.code << "\n";
    for (const MessageDef& def : defs) {
      const auto it = locale.messages.find(def.key);
      if (it == locale.messages.end()) continue;
      s << "\nQString " << name << "::" << signature(def) << " {\n";
      if (def.isPlural()) {
        s << pluralBody(def, it->second);
      } else {
        s << "  return " << patternExpression(def, it->second.text) << ";\n";
      }
      s << "}\n";
    }
  }
  s << "\nconst QStringList& supportedAppLocales() {\n  static const QStringList locales{\n";
  // The reference comes first, then the other locales in manifest order, skipping the reference.
  s << "      QStringLiteral(" << cppLiteral(reference) << "),\n";
  for (const LocaleDef& locale : locales) {
    if (locale.code != reference) s << "      QStringLiteral(" << cppLiteral(locale.code) << "),\n";
  }
  s << "  };\n  return locales;\n}\n";
  s << "\nstd::shared_ptr<const AppLocalizations> createAppLocalizations(const QString& "
       "catalogueLocale) {\n";
  // An exact match on the code is required; any other text falls through to nullptr.
  for (const LocaleDef& locale : locales) {
    s << "  if (catalogueLocale == QLatin1String(\"" << locale.code
      << "\")) return std::make_shared<" << className(locale.code) << ">();\n";
  }
  s << "  return nullptr;\n}\n";
  return out;
}

QString qmlHeader(const std::vector<MessageDef>& defs, const LocaleDef& reference) {
  QString out;
  QTextStream s(&out);
  s << kBanner << R"(#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

#include "app_localizations.h"

// The catalogue of the current locale for the user interface: a property per plain text and a
// method per message with parameters. It starts in the user's preferred language; setting
// `locale` (any locale text) switches every text at run time. Properties notify through
// localeChanged(); a binding that calls a method should also read `locale` so that it is
// evaluated again after a switch.
class L10n : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY localeChanged)
  Q_PROPERTY(QStringList supportedLocales READ supportedLocales CONSTANT)
)";
  for (const MessageDef& def : defs) {
    // Only messages without parameters become notifying properties; those with parameters become
    // Q_INVOKABLE methods below.
    if (def.params.empty()) {
      s << "  Q_PROPERTY(QString " << def.key << " READ " << def.key << " NOTIFY localeChanged)\n";
    }
  }
  s << R"(
 public:
  explicit L10n(QObject* parent = nullptr);

  // The catalogue locale in use ("en", "pt_PT", ...).
  QString locale() const { return catalogue_->localeName(); }
  // Switches to the catalogue that serves `locale`, English when none does.
  void setLocale(const QString& locale);
  // Whether the current language is written from right to left.
  bool rightToLeft() const;
  static QStringList supportedLocales() { return supportedAppLocales(); }
  const AppLocalizations& catalogue() const { return *catalogue_; }

)";
  for (const MessageDef& def : defs) {
    QStringList args;
    for (const Param& p : def.params) args << p.name;
    s << "  // " << englishComment(def, reference) << "\n";
    // Each accessor forwards to the current catalogue with the same argument names.
    s << "  " << (def.params.empty() ? "" : "Q_INVOKABLE ") << "QString " << signature(def)
      << " { return catalogue_->" << def.key << "(" << args.join(QStringLiteral(", ")) << "); }\n";
  }
  s << R"(
 signals:
  void localeChanged();

 private:
  std::shared_ptr<const AppLocalizations> catalogue_;
};
)";
  return out;
}

// Identical content is not rewritten, so the file keeps its timestamp. QSaveFile writes to a
// temporary file and replaces the target only on commit.
bool writeIfChanged(const QString& path, const QString& text, Errors& errors) {
  const QByteArray bytes = text.toUtf8();
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) return true;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    errors.add(path, QStringLiteral("cannot write: ") + file.errorString());
    return false;
  }
  return true;
}

// Exit code 1 is for data errors; a wrong argument count gives 2.
int fail(const Errors& errors) {
  errors.print();
  return 1;
}

int run(const QStringList& args) {
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: l10n_gen <manifest.json> <data-dir> <output-dir>\n");
    return 2;
  }
  const QString manifestPath = args[1], dataDir = args[2], outDir = args[3];
  Errors errors;
  const auto manifest = readJsonObject(manifestPath, errors);
  if (!manifest) return fail(errors);
  QString referenceCode;
  std::vector<LocaleDef> locales = readManifest(*manifest, manifestPath, referenceCode, errors);
  // Manifest errors stop here, because the locale list determines which data files are read.
  if (errors.any()) return fail(errors);

  const QString referencePath =
      dataDir + QLatin1Char('/') + referenceCode + QStringLiteral(".json");
  const auto referenceObject = readJsonObject(referencePath, errors);
  if (!referenceObject) return fail(errors);
  const std::vector<MessageDef> defs = readReference(*referenceObject, referencePath, errors);
  // The reference file is read again here as an ordinary locale, with isReference allowing its
  // "@key" metadata.
  for (LocaleDef& locale : locales) {
    readLocale(locale, defs, dataDir, locale.code == referenceCode, errors);
  }
  // Each variant is matched to its base by code, and the inherited plural messages are checked
  // under the variant's rules.
  for (const LocaleDef& locale : locales) {
    if (locale.base.isEmpty()) continue;
    for (const LocaleDef& base : locales) {
      if (base.code == locale.base) checkInheritedPlurals(locale, base, defs, errors);
    }
  }
  checkNoStrayFiles(dataDir, QFileInfo(manifestPath).fileName(), locales, errors);
  if (errors.any()) return fail(errors);

  // readManifest reports an unlisted reference, so by this point the search always finds it.
  const LocaleDef& reference = *std::find_if(
      locales.begin(), locales.end(), [&](const LocaleDef& l) { return l.code == referenceCode; });
  // A directory that cannot be made surfaces as write errors below.
  QDir().mkpath(outDir);
  // All four files are attempted even when one fails, and every failure is listed.
  writeIfChanged(outDir + QStringLiteral("/app_localizations.h"), interfaceHeader(defs, reference),
                 errors);
  writeIfChanged(outDir + QStringLiteral("/app_localizations_catalogue.h"),
                 catalogueHeader(defs, locales), errors);
  writeIfChanged(outDir + QStringLiteral("/app_localizations_catalogue.cpp"),
                 catalogueSource(defs, locales, referenceCode), errors);
  writeIfChanged(outDir + QStringLiteral("/l10n.h"), qmlHeader(defs, reference), errors);
  if (errors.any()) return fail(errors);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are read through QCoreApplication, which converts them to QString.
  QCoreApplication app(argc, argv);
  return run(app.arguments());
}
