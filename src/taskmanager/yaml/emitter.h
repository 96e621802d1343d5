#pragma once
// YAML emitter for the documents the service writes: block style with an
// indentation of four spaces (a sequence item's mapping starts after its
// "- "), empty collections as "[]" and "{}", numbers in their shortest
// round-trip form, and strings quoted only where a plain scalar would not
// read back as the same string.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::taskmanager {

class YamlNode {
 public:
  static YamlNode Null();
  static YamlNode String(std::string_view text);
  static YamlNode Integer(std::int64_t value);
  static YamlNode Float(float value);  // single-precision digits
  static YamlNode Double(double value);
  static YamlNode Sequence();
  static YamlNode Mapping();

  // Adds to a sequence or a mapping (entries stay in the order added).
  YamlNode& Append(YamlNode item);
  YamlNode& Add(std::string key, YamlNode value);

 private:
  enum class Kind { kScalar, kSequence, kMapping };
  friend class YamlWriter;

  Kind kind_ = Kind::kScalar;
  std::string scalar_;             // the scalar's text as written
  std::vector<YamlNode> items_;    // sequence items, or mapping values
  std::vector<std::string> keys_;  // mapping keys, one per value
};

// The document followed by a line end.
std::string EmitYaml(const YamlNode& document);

// Spellings of scalars. Numbers: the shortest digits that read back to the
// same value, in exponent form ("1e+06", "1.5e-05") when the decimal
// exponent is below -4 or from 6 up, else plain ("0.0001", "123456.5");
// ".inf", "-.inf" and ".nan" for the special values.
std::string YamlDouble(double value);
std::string YamlFloat(float value);
// Plain when that reads back as the same string, else double-quoted with
// escapes. Invalid UTF-8 is written as U+FFFD.
std::string YamlString(std::string_view text);

}  // namespace qv::taskmanager
