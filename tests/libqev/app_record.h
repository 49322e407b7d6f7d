// Reads what the recording test application (fixtures/recorder.pl) wrote.
#ifndef QEV_TESTS_APP_RECORD_H
#define QEV_TESTS_APP_RECORD_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct AppRecord {
    // Stays false when the record file cannot be opened; the other fields are then empty, which by
    // itself could also be a real result.
    bool present = false;
    std::string zero;                  // $0
    std::vector<std::string> argv;     // @ARGV
    std::vector<std::string> env;      // %ENV as name=value, sorted by name
    std::vector<std::string> childEnv; // what a child process saw, in its order
    std::vector<std::string> inc;      // @INC
    std::string cwd;
    std::string fd[3];                 // where the standard streams point; "-" when closed
};

// Turns pairs of hex digits into bytes: "4142" gives "AB". A last digit without a partner is
// ignored, so the "-" of a closed stream gives an empty string instead of making stoi throw.
inline std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline AppRecord readAppRecord(const std::string &path)
{
    AppRecord r;
    std::ifstream in(path);
    if (!in)
        return r;
    r.present = true;
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        std::string kind = line.substr(0, blank);
        // A line with no blank is all kind and has an empty value, so an empty argument is still
        // recorded.
        std::string raw = blank == std::string::npos ? "" : line.substr(blank + 1);
        std::string value = unhex(raw);
        // Lists grow in file order, single values keep the last line seen, and unknown kinds are
        // skipped.
        if (kind == "ZERO")
            r.zero = value;
        else if (kind == "ARGV")
            r.argv.push_back(value);
        else if (kind == "ENV")
            r.env.push_back(value);
        else if (kind == "CHILDENV")
            r.childEnv.push_back(value);
        else if (kind == "INC")
            r.inc.push_back(value);
        else if (kind == "CWD")
            r.cwd = value;
        else if (kind.size() == 3 && kind.compare(0, 2, "FD") == 0 && kind[2] >= '0' && kind[2] <= '2')
            r.fd[kind[2] - '0'] = raw == "-" ? "-" : value;
    }
    return r;
}

#endif
