/*
 * Builds log contacts and search rows from a handful of fields, so a test states just what matters
 * to it. A Contact is copied into a QSO with a fixed time and reports, and row() passes that on to
 * make_row under a fixed own call and path.
 */
#pragma once
// Log rows and records for the award tests.

#include <nlohmann/json.hpp>
#include <string>

#include "store/search/search.h"

namespace kavlo::test {

// Designated initialisers must follow the order of these members, so reordering them breaks tests
// that write {.code = ..., .remarks = ...}.
struct Contact {
    std::string call = "JE7QWX";
    std::string band = "7";
    std::string mode = "CW";
    std::string code = {};
    std::string remarks = {};
    std::string date = "2024-05-01";
    std::string his_qth = {};
    std::string my_qth = {};
};

inline store::logfile::QSO qso(const Contact& c) {
    store::logfile::QSO q;
    q.date = c.date;
    q.time = "12:00";
    q.band = c.band;
    q.mode = c.mode;
    q.call = c.call;
    q.sent = "599";
    q.received = "599";
    q.his_qth = c.his_qth;
    q.my_qth = c.my_qth;
    q.remarks = c.remarks;
    q.code = c.code;
    return q;
}

inline store::search::LogRow row(const Contact& c, int line = 1) {
    return store::search::make_row("JA1ZZZ", qso(c), "/data/logbook/2024_JA1ZZZ_.txt", line);
}

}  // namespace kavlo::test
