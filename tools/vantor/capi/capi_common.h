// capi_common.h -- what every entry of libvantor_read.so shares: units,
// status records, time stamps, arrays handed out, no exception past the edge
#pragma once

#include "vantor_read.h"

#include "read/stamp.h"
#include "read/status.h"
#include "read/units.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vcapi {

// Fills *out (when not null) from s; returns s.code.
int32_t report(vantor_status *out, const vread::status &s);

// The units named (null: the default); fails with IO_BAD_DATA for a name
// that is not a unit.
vread::status parse_units(const char *period, const char *time, const char *axis, vread::units &u);

void copy_stamp(const vread::time_stamp &from, vantor_stamp &to);
// Copies text into a fixed field, cut to fit and terminated.
void copy_text(char *to, size_t room, const std::string &text);

// Runs read (a function giving a vread::status) with every exception turned
// into a result: the reading layer reports through codes, but its strings
// and vectors can still fail to allocate.
template <class F>
int32_t guarded(vantor_status *st, F &&read) {
    try {
        return report(st, read());
    } catch (const std::bad_alloc &) {
        return report(st, vread::fail(1, "out of memory"));
    } catch (...) {
        return report(st, vread::fail(1, "the read gave up (an allocation or size it could not make)"));
    }
}

// The owner of the arrays a record points into is handed to the caller as
// void * (std::unique_ptr::release) and deleted by the record's free call.
template <class T>
void release(void *&owner) {
    delete static_cast<T *>(owner);
    owner = nullptr;
}

}  // namespace vcapi
