// query.cpp -- strict parsing of query values
#include "serve/query.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vserve {

namespace {

// Turns query strings into checked values. The constructor bounds the number and length of the
// parameters and refuses duplicates; text then fetches a value, and number, integer and word parse
// it. An absent parameter gives nullopt so that callers can apply defaults, while a malformed or
// out-of-range one throws bad_request, quoting at most 40 characters in most messages.
std::string shown(const std::string &v) { return v.size() > 40 ? v.substr(0, 40) + "..." : v; }

std::string g(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

}  // namespace

query::query(const httplib::Request &r) : r_(r) {
    if (r.params.size() > MAX_PARAMS)
        throw bad_request("too many query values (" + std::to_string(r.params.size()) + "; at most " +
                          std::to_string(MAX_PARAMS) + ")");
    for (const auto &[k, v] : r.params) {
        if (k.size() > 32 || v.size() > MAX_VALUE_LENGTH)
            throw bad_request("query value \"" + shown(k) + "\" is longer than " + std::to_string(MAX_VALUE_LENGTH) +
                              " characters");
        // Without this, a=1&a=2 would quietly use one of the two values.
        if (r.get_param_value_count(k.c_str()) > 1) throw bad_request("\"" + shown(k) + "\" is given more than once");
    }
}

std::optional<std::string> query::text(const char *name) const {
    if (!has(name)) return std::nullopt;
    return r_.get_param_value(name);
}

std::optional<double> query::number(const char *name, double lo, double hi) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    const char *b = t->c_str();
    char *end = nullptr;
    // An empty text skips strtod and leaves end null, so the next test must check for empty before
    // it reads *end. "12x" stops at the x and is refused; "inf" parses but fails isfinite.
    const double v = t->empty() ? NAN : std::strtod(b, &end);
    if (t->empty() || *end || !std::isfinite(v))
        throw bad_request(std::string(name) + " wants a number, not \"" + shown(*t) + "\"");
    if (v < lo || v > hi)
        throw bad_request(std::string(name) + " " + shown(*t) + " is outside " + g(lo) + " to " + g(hi));
    return v;
}

std::optional<int64_t> query::integer(const char *name, int64_t lo, int64_t hi) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    int64_t v = 0;
    // from_chars takes no leading space or plus sign and reports overflow in ec. "10.5" stops at
    // the point, short of the end, and is refused.
    auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
    if (t->empty() || ec != std::errc() || p != t->data() + t->size())
        throw bad_request(std::string(name) + " wants a whole number, not \"" + shown(*t) + "\"");
    if (v < lo || v > hi)
        throw bad_request(std::string(name) + " " + *t + " is outside " + std::to_string(lo) + " to " +
                          std::to_string(hi));
    return v;
}

std::optional<std::string> query::word(const char *name, std::initializer_list<const char *> allowed) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    std::string all;
    for (const char *a : allowed) {
        if (*t == a) return t;
        // The list is complete by the time it is needed, since the throw is reached after every
        // allowed word has failed to match.
        all += all.empty() ? a : std::string(", ") + a;
    }
    throw bad_request(std::string(name) + " is one of " + all + ", not \"" + shown(*t) + "\"");
}

}  // namespace vserve
