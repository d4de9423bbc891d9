// Plural form choice for catalogue messages: explicit 0/1/2 forms first, then the CLDR plural
// category of the count in the catalogue's locale (ICU's plural rules).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class PluralForm : uint8_t { zero, one, two, few, many, other };

// Name of a form as used in catalogue data files: "zero", "one", … "other".
std::string_view pluralFormName(PluralForm form);
// The form named `name`; false when the name is not one of the six.
bool pluralFormFromName(std::string_view name, PluralForm& form);

// The set of forms a locale's plural messages provide. "other" is always part of it.
class PluralForms {
 public:
  constexpr PluralForms() = default;
  constexpr PluralForms with(PluralForm form) const {
    return PluralForms(static_cast<uint8_t>(bits_ | bit(form)));
  }
  constexpr bool has(PluralForm form) const { return (bits_ & bit(form)) != 0; }
  constexpr bool operator==(const PluralForms&) const = default;
  // Forms besides other, joined by ", " ("one, few"); "none" when there are none.
  std::string describe() const;

 private:
  constexpr explicit PluralForms(uint8_t bits) : bits_(bits) {}
  static constexpr uint8_t bit(PluralForm form) {
    return form == PluralForm::other ? 0 : static_cast<uint8_t>(1u << static_cast<int>(form));
  }
  uint8_t bits_ = 0;
};

// Chooses plural forms with the CLDR rules of one locale. Cheap to copy; thread-safe.
class PluralSelector {
 public:
  // `localeName` is a catalogue locale name such as "ru", "pt_PT" or "zh_TW". When ICU has no
  // rules for it, every count falls into the category other.
  explicit PluralSelector(const std::string& localeName);

  // The CLDR category of an integer count in this locale.
  PluralForm category(int64_t count) const;
  // The form a message providing `available` uses for `count`.
  PluralForm select(int64_t count, PluralForms available) const;

 private:
  struct Rules;
  std::shared_ptr<const Rules> rules_;
};
