/*
 * Picks which plural form of a catalogue message to use for a count, and converts forms to and
 * from their data-file names. PluralSelector loads one locale's ICU plural rules once, and copies
 * share them. category() maps a count to a CLDR keyword and then to a PluralForm. select() first
 * tries exact 0/1/2 forms, then that category, and falls back to other when the message lacks the
 * form.
 */
#include "plural.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <array>

namespace {

// Order matches the PluralForm enumerators, so an enum value is its name's index.
constexpr std::array<std::string_view, 6> kFormNames = {"zero", "one",  "two",
                                                        "few",  "many", "other"};

// Plural rules read integers through a double; beyond 2^53 that loses the last digits. CLDR rules
// for integers only look at small ranges and at remainders modulo at most 10^6, so a huge count
// behaves like 10^15 plus its last six digits, which a double holds exactly.
double pluralOperand(int64_t count) {
  constexpr uint64_t kExact = uint64_t{1} << 53;
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing; -5 gives 5.
  const uint64_t magnitude =
      count < 0 ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  if (magnitude <= kExact) return static_cast<double>(magnitude);
  // Example: 2^53 + 7 maps to 10^15 + (2^53 + 7) % 10^6.
  return 1e15 + static_cast<double>(magnitude % 1000000);
}

}  // namespace

std::string_view pluralFormName(PluralForm form) {
  return kFormNames[static_cast<size_t>(form)];
}

bool pluralFormFromName(std::string_view name, PluralForm& form) {
  for (size_t i = 0; i < kFormNames.size(); ++i) {
    if (kFormNames[i] == name) {
      form = static_cast<PluralForm>(i);
      return true;
    }
  }
  return false;
}

std::string PluralForms::describe() const {
  std::string text;
  for (PluralForm form :
       {PluralForm::zero, PluralForm::one, PluralForm::two, PluralForm::few, PluralForm::many}) {
    if (!has(form)) continue;
    if (!text.empty()) text += ", ";
    text += pluralFormName(form);
  }
  return text.empty() ? "none" : text;
}

struct PluralSelector::Rules {
  std::unique_ptr<icu::PluralRules> icuRules;
};

PluralSelector::PluralSelector(const std::string& localeName) {
  // Held through a shared pointer so copies of the selector share one immutable rule set.
  auto rules = std::make_shared<Rules>();
  UErrorCode status = U_ZERO_ERROR;
  rules->icuRules.reset(icu::PluralRules::forLocale(icu::Locale(localeName.c_str()), status));
  // A null rule set makes category() answer other for every count.
  if (U_FAILURE(status)) rules->icuRules.reset();
  rules_ = std::move(rules);
}

PluralForm PluralSelector::category(int64_t count) const {
  if (!rules_->icuRules) return PluralForm::other;
  std::string keyword;
  // ICU returns a keyword string; a keyword outside the six names falls back to other.
  rules_->icuRules->select(pluralOperand(count)).toUTF8String(keyword);
  PluralForm form = PluralForm::other;
  return pluralFormFromName(keyword, form) ? form : PluralForm::other;
}

PluralForm PluralSelector::select(int64_t count, PluralForms available) const {
  using enum PluralForm;
  // Explicit forms win over CLDR: an English 0 with a zero form uses it, not other.
  if (count == 0 && available.has(zero)) return zero;
  if (count == 1 && available.has(one)) return one;
  if (count == 2 && available.has(two)) return two;
  const PluralForm cldr = category(count);
  // A missing two uses few when the message has it, else other.
  if (cldr == two && !available.has(two)) return available.has(few) ? few : other;
  return available.has(cldr) ? cldr : other;
}
