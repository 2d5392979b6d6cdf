#include "records/json_reader.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace orlamo {
namespace {

using ValueType = JsonObject::value_t;

// Builds the document as the parser reports it, and refuses a container that
// would open below the depth limit before it exists.
class BoundedBuilder final : public nlohmann::json_sax<JsonObject> {
 public:
  JsonObject take() { return std::move(root_); }

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return place(value);
  }
  bool string(string_t& value) override { return place(std::move(value)); }
  bool binary(binary_t& value) override { return place(JsonObject::binary(std::move(value))); }

  bool start_object(std::size_t /*elements*/) override { return open(ValueType::object); }
  bool key(string_t& name) override {
    // operator[] keeps a repeated key in its first place; the later value
    // then overwrites the slot.
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(ValueType::array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    throw ValueError(error.what());
  }

 private:
  // Puts a finished value where the document expects the next one and
  // returns its slot. Only the innermost open container changes, so the
  // pointers to the outer ones stay valid.
  template <class Value>
  JsonObject* put(Value&& value) {
    if (open_.empty()) {
      root_ = JsonObject(std::forward<Value>(value));
      return &root_;
    }
    JsonObject& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<JsonObject::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = JsonObject(std::forward<Value>(value));
    return member_;
  }

  template <class Value>
  bool place(Value&& value) {
    put(std::forward<Value>(value));
    return true;
  }

  bool open(ValueType type) {
    if (open_.size() >= kMaxJsonDepth) {
      throw ValueError("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    open_.push_back(put(type));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  JsonObject root_;
  std::vector<JsonObject*> open_;  // the containers being filled, innermost last
  JsonObject* member_ = nullptr;   // the slot of the object member whose key came last
};

}  // namespace

JsonObject parse_json_text(std::string_view text) {
  // The library skips a byte-order mark silently; a JSON text may not begin with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw ValueError("Unexpected UTF-8 BOM: line 1 column 1 (char 0)");
  }
  BoundedBuilder builder;
  JsonObject::sax_parse(text, &builder);
  return builder.take();
}

}  // namespace orlamo
