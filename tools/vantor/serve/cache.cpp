// cache.cpp -- reading once, sharing the result
#include "serve/cache.h"

#include "read/claims.h"
#include "read/kind.h"

#include <filesystem>

namespace vserve {

namespace {

// Loads datasets and shares them between requests. get looks up a key made of path, size,
// modification time and units; the first request puts a future in the slot and reads outside the
// lock, while later ones wait on that future. Afterwards the size from bytes_of is added to used_
// and trim drops old entries. The mutex guards slots_, uses_ and used_, so trim must be called
// with it held.
size_t bytes_of(const vread::dataset &d) {
    size_t n = sizeof d;
    for (const vread::trace &t : d.traces) n += t.times.size() * 8 + t.values.size() * 4 + t.markers.size();
    if (d.spectra) n += d.spectra->times.size() * 8 + d.spectra->values.size() * 4 + d.spectra->wavelengths.size() * 8;
    return n + d.spectrum_headers.size() * 8;
}

}  // namespace

std::shared_ptr<const loaded> load_checked(const std::string &path, const vread::units &u) {
    auto out = std::make_shared<loaded>();
    vread::kind k = vread::kind::unknown;
    out->st = vread::detect_kind(path, k);
    if (out->st.ok()) out->st = vread::check_claims(path, k);
    if (out->st.ok()) out->st = vread::load_dataset(path, u, out->d);
    // Failures are cached like successes, so a damaged file is not read again until its key
    // changes.
    if (!out->st.ok()) {
        // Keep what the file is, not half its data.
        vread::dataset d;
        d.k = k;
        d.path = path;
        d.u = u;
        d.found = std::move(out->d.found);
        out->d = std::move(d);
    }
    out->bytes = bytes_of(out->d);
    return out;
}

std::shared_ptr<const loaded> dataset_cache::get(const std::string &path, const vread::units &u) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const auto when = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
    const std::string key = path + '\n' + std::to_string(size) + '\n' + std::to_string(when) + '\n' +
                            vread::unit_symbol(u.period) + vread::unit_symbol(u.time) + vread::unit_symbol(u.axis);
    std::promise<std::shared_ptr<const loaded>> mine;
    entry e;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = slots_.find(key);
        if (it != slots_.end()) {
            uses_.splice(uses_.begin(), uses_, it->second.use);
            e = it->second.value;
        } else {
            uses_.push_front(key);
            slots_[key] = slot{mine.get_future().share(), 0, uses_.begin()};
        }
    }
    // Waits without the lock, so a slow read does not hold up other files. An exception from the
    // reading request is rethrown here.
    if (e.valid()) return e.get();
    // This request reads; others asking meanwhile wait for its result.
    std::shared_ptr<const loaded> got;
    try {
        got = load_checked(path, u);
    } catch (...) {
        // Waiting requests get the exception, then the slot goes, so a later request tries again.
        mine.set_exception(std::current_exception());
        std::lock_guard<std::mutex> lock(m_);
        auto it = slots_.find(key);
        if (it != slots_.end()) {
            uses_.erase(it->second.use);
            slots_.erase(it);
        }
        throw;
    }
    mine.set_value(got);
    std::lock_guard<std::mutex> lock(m_);
    auto it = slots_.find(key);
    if (it != slots_.end()) {
        it->second.bytes = got->bytes;
        used_ += got->bytes;
    }
    trim();
    return got;
}

// Drops the least recently used finished reads until the rest fit (the one
// just read stays even when it alone is over the budget).
void dataset_cache::trim() {
    auto it = uses_.end();
    while (used_ > budget_ && it != uses_.begin()) {
        --it;
        if (it == uses_.begin()) break;
        slot &s = slots_.at(*it);
        // Finished reads count at least sizeof(dataset), so 0 marks a pending one.
        if (s.bytes == 0) continue; // still being read
        used_ -= s.bytes;
        // Erases the slot first, because *it is its key.
        slots_.erase(*it);
        it = uses_.erase(it);
    }
}

}  // namespace vserve
