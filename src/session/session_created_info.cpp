/*
 * Reads the symbol and variable arrays of a session-creation answer into plain C records. Each
 * text is copied into a deque that the returned list shares, and the record keeps a pointer into
 * that copy. A deque keeps its elements in place as it grows at the back, so pointers taken
 * earlier stay valid while later texts are added.
 */
#include "session/session_created_info.h"

namespace quintavel::serializer_impl::rapidjson_details {

namespace {

using text_store = std::deque<std::string>;  // never moves its elements

char const* keep_text(rapidjson::Value const& object, char const* name, text_store& texts) {
    rapidjson::Value const* member = detail::find_member(object, name);
    // A missing member leaves the field null rather than pointing at an empty text.
    if (member == nullptr) {
        return nullptr;
    }
    texts.push_back(from_json_impl<std::string>::exec(*member));
    return texts.back().c_str();
}

std::uint64_t read_u64(rapidjson::Value const& object, char const* name) {
    return detail::read_member<std::uint64_t>(object, name);
}

template <class Record, class ReadRecord>
corvelin::types::c_record_list<Record> read_records(rapidjson::Value const& value, ReadRecord read_record) {
    if (!value.IsArray()) {
        return {};
    }
    // Held by a shared pointer, so every copy of the list keeps alive the texts its records point
    // into.
    auto texts = std::make_shared<text_store>();
    std::vector<Record> entries;
    entries.reserve(value.Size());
    for (auto const& element : value.GetArray()) {
        // Elements that are not objects still take a slot, so indexes match the JSON array:
        // [{...}, 5] gives two records, the second with null texts and zeros.
        entries.push_back(element.IsObject() ? read_record(element, *texts) : Record{});
    }
    return {std::move(entries), std::move(texts)};
}

}  // namespace

corvelin::types::game_symbol_list from_json_impl<corvelin::types::game_symbol_list>::exec(
    rapidjson::Value const& value) {
    return read_records<cvl_game_symbol>(value, [](rapidjson::Value const& object, text_store& texts) {
        cvl_game_symbol symbol{};
        symbol.module_id = keep_text(object, "module_id", texts);
        symbol.relative_address = read_u64(object, "relative_address");
        symbol.symbol_name = keep_text(object, "symbol_name", texts);
        return symbol;
    });
}

corvelin::types::game_variable_list from_json_impl<corvelin::types::game_variable_list>::exec(
    rapidjson::Value const& value) {
    return read_records<cvl_game_variable>(value, [](rapidjson::Value const& object, text_store& texts) {
        cvl_game_variable variable{};
        variable.relative_address = read_u64(object, "relative_address");
        variable.size = read_u64(object, "size");
        variable.variable_name = keep_text(object, "variable_name", texts);
        return variable;
    });
}

}  // namespace quintavel::serializer_impl::rapidjson_details
