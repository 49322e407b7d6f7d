// Reads what the recording test application (fixtures/recorder.pl) wrote.
#ifndef QEV_TESTS_APP_RECORD_H
#define QEV_TESTS_APP_RECORD_H

#include <string>
#include <vector>

#include "record.h"

struct AppRecord {
    bool present = false;
    std::string zero;                  // $0
    std::vector<std::string> argv;     // @ARGV
    std::vector<std::string> env;      // %ENV as name=value, sorted by name
    std::vector<std::string> childEnv; // what a child process saw, in its order
    std::vector<std::string> inc;      // @INC
    std::string cwd;
    std::string fd[3];                 // where the standard streams point; "-" when closed
};

inline AppRecord readAppRecord(const std::string &path)
{
    Record written = readRecord(path);
    AppRecord r;
    r.present = written.present;
    r.argv = written.all("ARGV");
    r.env = written.all("ENV");
    r.childEnv = written.all("CHILDENV");
    r.inc = written.all("INC");
    for (const auto &f : written.fields) {
        if (f.first == "ZERO")
            r.zero = f.second;
        else if (f.first == "CWD")
            r.cwd = f.second;
        else if (f.first.size() == 3 && f.first.compare(0, 2, "FD") == 0 && f.first[2] >= '0' && f.first[2] <= '2')
            r.fd[f.first[2] - '0'] = f.second;
    }
    return r;
}

#endif
