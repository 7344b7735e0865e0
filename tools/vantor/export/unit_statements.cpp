// unit_statements.cpp -- the unit lines every output carries
#include "export/writers.h"

namespace vantor {

// Builds the sentences that tell a reader how to interpret exported numbers: axis unit,
// stored-time unit, timing, scaling, creation stamp and read notes. Empty timing and stamp texts
// add no line, and the order is fixed.
std::vector<std::string> unit_statements(const vread::dataset &d) {
    std::vector<std::string> s;
    s.push_back(std::string("time axis in ") + vread::unit_symbol(d.u.axis) + " (" + vread::unit_word(d.u.axis) +
                ", --axis-unit)");
    // A chromatogram states a sample period and the other kinds start and end times; uv_spec gets
    // neither line.
    if (d.k == vread::kind::chromatogram)
        s.push_back(std::string("stored sample period read in ") + vread::unit_symbol(d.u.period) +
                    " (--period-unit)");
    else if (d.k != vread::kind::uv_spec)
        s.push_back(std::string("stored start and end times read in ") + vread::unit_symbol(d.u.time) +
                    ", " + std::to_string(Q5_TICKS_PER_UNIT) + " ticks each (--time-unit)");
    if (!d.timing.empty()) s.push_back(d.timing);
    s.push_back("values are the stored integers, unscaled");
    if (!d.stamp_readable.empty()) s.push_back("created " + d.stamp_readable + " (local time of the recording)");
    for (const std::string &n : d.found.notes) s.push_back("note: " + n);
    return s;
}

}  // namespace vantor
