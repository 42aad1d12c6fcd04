#include "foundation/thread_text_copies.h"

#include <functional>
#include <map>
#include <string>

namespace corvelin::thread_text_copies {

namespace {

using copies_by_key = std::map<std::string, std::string, std::less<>>;

// Freed when the thread ends. Map nodes never move, so a copy stays where it
// is while other copies are added or removed.
thread_local std::map<std::string, copies_by_key, std::less<>> copies;

}  // namespace

char const* hold(std::string_view getter, std::string_view key, std::string_view text) {
    auto of_getter = copies.find(getter);
    if (of_getter == copies.end()) {
        of_getter = copies.emplace(std::string(getter), copies_by_key()).first;
    }
    auto& by_key = of_getter->second;
    auto copy = by_key.find(key);
    if (copy == by_key.end()) {
        copy = by_key.emplace(std::string(key), std::string(text)).first;
    } else if (copy->second != text) {
        copy->second.assign(text.data(), text.size());
    }
    return copy->second.c_str();
}

void release(std::string_view getter, std::string_view key) {
    auto const of_getter = copies.find(getter);
    if (of_getter == copies.end()) {
        return;
    }
    auto const copy = of_getter->second.find(key);
    if (copy != of_getter->second.end()) {
        of_getter->second.erase(copy);
    }
}

}  // namespace corvelin::thread_text_copies
