// query.h -- the values a request gives, bounded and parsed strictly
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vserve {

// A request the server refuses: 400 with the message.
struct bad_request : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A name that is no file of the folder: 404.
struct not_found : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// At most this many query values a request, each at most this long.
constexpr size_t MAX_PARAMS = 16;
constexpr size_t MAX_VALUE_LENGTH = 1024;

class query {
public:
    explicit query(const httplib::Request &r);
    bool has(const char *name) const { return r_.has_param(name); }
    std::optional<std::string> text(const char *name) const;
    // A finite number in [lo, hi]; anything else is a bad_request naming the value.
    std::optional<double> number(const char *name, double lo, double hi) const;
    std::optional<int64_t> integer(const char *name, int64_t lo, int64_t hi) const;
    // One of the given words.
    std::optional<std::string> word(const char *name, std::initializer_list<const char *> allowed) const;

private:
    const httplib::Request &r_;
};

}  // namespace vserve
