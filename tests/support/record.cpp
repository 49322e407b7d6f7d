/*
 * Parses the line format back into key and value pairs, decoding each value from hex while the
 * file is read, so the lookups work on plain bytes. Keys may repeat and keep their order. Broken
 * hex or a missing key throws with the whole line in the message.
 */
#include "record.h"

#include <fstream>
#include <stdexcept>

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Uppercase digits end up here too, as the format is lowercase.
    return -1;
}

static std::string unhexed(const std::string &hex, const std::string &line)
{
    if (hex.size() % 2 != 0)
        throw std::runtime_error("malformed record line: " + line);
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]);
        int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            throw std::runtime_error("malformed record line: " + line);
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

bool Record::has(const std::string &key) const
{
    for (const auto &f : fields)
        if (f.first == key)
            return true;
    return false;
}

std::vector<std::string> Record::all(const std::string &key) const
{
    std::vector<std::string> out;
    for (const auto &f : fields)
        if (f.first == key)
            out.push_back(f.second);
    return out;
}

std::string Record::one(const std::string &key) const
{
    std::vector<std::string> v = all(key);
    // With no value or several the result is a note such as <2 fields arg>, so a comparison in a
    // test fails readably.
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " fields " + key + ">";
}

Record readRecord(const std::string &path)
{
    Record r;
    std::ifstream in(path);
    if (!in)
        return r;
    r.present = true;
    std::string line;
    while (std::getline(in, line)) {
        // A line without a blank is all key with an empty value; an empty line or a leading blank
        // leaves no key.
        size_t blank = line.find(' ');
        std::string key = line.substr(0, blank);
        if (key.empty())
            throw std::runtime_error("malformed record line: " + line);
        r.fields.emplace_back(key, unhexed(blank == std::string::npos ? "" : line.substr(blank + 1), line));
    }
    return r;
}
