#include "records/json_reader.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace orlamo {
namespace {

using ValueType = JsonObject::value_t;
using Members = JsonObject::object_t;

// The member at `position` (the map's own operator[] takes keys).
const Members::value_type& member_at(const Members& members, std::size_t position) {
  return *(members.begin() + static_cast<std::ptrdiff_t>(position));
}

// The positions of an object's members by key. A repeated key must find its
// first place; without an index every key would search all earlier members,
// which a hostile document with many keys turns into quadratic time.
class MemberIndex {
 public:
  explicit MemberIndex(const Members& members)
      : positions_(members.size() * 2, Hash{&members}, Equal{&members}) {
    for (std::size_t position = 0; position < members.size(); ++position) {
      positions_.insert(position);
    }
  }

  // The member's position, or `npos` when the key is new.
  std::size_t find(std::string_view key) const {
    const auto it = positions_.find(key);
    return it == positions_.end() ? npos : *it;
  }
  void add(std::size_t position) { positions_.insert(position); }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // Positions are hashed and compared by the keys they name.
  struct Hash {
    using is_transparent = void;
    const Members* members;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
    std::size_t operator()(std::size_t position) const noexcept {
      return (*this)(std::string_view(member_at(*members, position).first));
    }
  };
  struct Equal {
    using is_transparent = void;
    const Members* members;
    std::string_view key(std::string_view text) const noexcept { return text; }
    std::string_view key(std::size_t position) const noexcept {
      return member_at(*members, position).first;
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return key(a) == key(b);
    }
  };

  std::unordered_set<std::size_t, Hash, Equal> positions_;
};

// Objects with up to this many members search them in place.
constexpr std::size_t kIndexFrom = 16;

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
    // A repeated key keeps its first place; the later value then overwrites
    // the slot.
    OpenContainer& object = open_.back();
    Members& members = object.value->get_ref<Members&>();
    if (!object.index && members.size() >= kIndexFrom) {
      object.index = std::make_unique<MemberIndex>(members);
    }
    if (!object.index) {
      member_ = &members[name];
      return true;
    }
    const std::size_t position = object.index->find(name);
    if (position != MemberIndex::npos) {
      member_ = &(members.begin() + static_cast<std::ptrdiff_t>(position))->second;
      return true;
    }
    members.emplace_back(std::move(name), nullptr);
    object.index->add(members.size() - 1);
    member_ = &members.back().second;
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
    JsonObject& parent = *open_.back().value;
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
    open_.push_back({put(type), nullptr});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // A container being filled, with its member index once it has one.
  struct OpenContainer {
    JsonObject* value;
    std::unique_ptr<MemberIndex> index;
  };

  JsonObject root_;
  std::vector<OpenContainer> open_;  // innermost last
  JsonObject* member_ = nullptr;     // the slot of the object member whose key came last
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
