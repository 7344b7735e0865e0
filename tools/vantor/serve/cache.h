// cache.h -- the datasets a server has read, kept while they fit its budget
#pragma once

#include "read/dataset.h"
#include "read/status.h"
#include "read/units.h"

#include <cstddef>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vserve {

struct loaded {
    vread::status st;      // the read's failure, or ok
    vread::dataset d;      // what it gave (traces and spectra)
    size_t bytes = 0;      // memory it takes
};

// Reads each (file, units) once while the file is unchanged (same size and
// modification time); concurrent requests for the same file wait for one
// read.  Datasets beyond the budget are dropped, least recently used first.
class dataset_cache {
public:
    explicit dataset_cache(size_t budget) : budget_(budget) {}
    std::shared_ptr<const loaded> get(const std::string &path, const vread::units &u);

private:
    using entry = std::shared_future<std::shared_ptr<const loaded>>;
    struct slot {
        entry value;
        size_t bytes = 0;
        std::list<std::string>::iterator use;
    };
    void trim();

    size_t budget_, used_ = 0;
    std::mutex m_;
    std::map<std::string, slot> slots_;
    std::list<std::string> uses_; // most recent first
};

// The read the cache makes: kind, the claims of the file's directory against
// its size, then load_dataset.
std::shared_ptr<const loaded> load_checked(const std::string &path, const vread::units &u);

}  // namespace vserve
