// What the fixtures (the stand-in wrapper, the stand-ins for libqev.so and
// the recording Perl application) write about what they were handed, in
// their one format: a line a field, its key, a blank and the value as
// lowercase hex, so that a value may hold any byte.
#ifndef QEV_TESTS_RECORD_H
#define QEV_TESTS_RECORD_H

#include <string>
#include <utility>
#include <vector>

struct Record {
    bool present = false;                                     // the file exists
    std::vector<std::pair<std::string, std::string>> fields; // in the order written

    // The fixture wrote at least one field.
    bool ran() const { return !fields.empty(); }
    bool has(const std::string &key) const;
    // Every value of key, in order.
    std::vector<std::string> all(const std::string &key) const;
    // The one value of key, or a note of how many there were instead.
    std::string one(const std::string &key) const;
};

// Reads a record; a missing file is an empty record, a malformed one throws.
Record readRecord(const std::string &path);

#endif
