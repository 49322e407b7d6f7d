/* The audit record's formatting over arbitrary fields and arguments: the
 * input's first two bytes pick the buffer's size, then NUL-separated parts:
 * three field values, then the arguments. The record is parsed back and
 * must hold what it claims: within its bound, every quoted value closed and
 * escaped, each value a prefix of the caller's, the arguments the first ones
 * whole, and the marker exactly when something was left out, counting it. */
#include <string.h>

#include <string>
#include <vector>

#include "common/audit.h"
#include "fuzz_support.h"
#include "split_input.h"

namespace {

/* Reads a quoted value at text[at] (its opening quote) into out; the
 * position after its closing quote, or npos when it is not well formed. */
size_t readquoted(const std::string &text, size_t at, std::string &out)
{
    if (at >= text.size() || text[at] != '"')
        return std::string::npos;
    out.clear();
    for (size_t i = at + 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"')
            return i + 1;
        if (c < 0x20 || c >= 0x7f)
            return std::string::npos; /* a caller's byte unescaped */
        if (c == '\\') {
            if (i + 3 >= text.size() || text[i + 1] != 'x' || !isxdigit(static_cast<unsigned char>(text[i + 2])) ||
                !isxdigit(static_cast<unsigned char>(text[i + 3])) || isupper(static_cast<unsigned char>(text[i + 2])) ||
                isupper(static_cast<unsigned char>(text[i + 3])))
                return std::string::npos; /* a cut or malformed escape */
            out += static_cast<char>(qevfuzzNibble(static_cast<unsigned char>(text[i + 2])) * 16 +
                                     qevfuzzNibble(static_cast<unsigned char>(text[i + 3])));
            i += 3;
            continue;
        }
        out += static_cast<char>(c);
    }
    return std::string::npos;
}

bool startswith(const std::string &text, size_t at, const char *with)
{
    return text.compare(at, strlen(with), with) == 0;
}

} // namespace

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t bufsize = QEV_AUDIT_MIN + (data[0] | (data[1] << 8)) % (4 * QEV_AUDIT_MAX);
    std::vector<std::string> parts = splitInput(data + 2, size - 2);
    /* Values may hold NULs: each field's value is two parts joined by one. */
    std::string values[3];
    size_t next = 0;
    for (std::string &v : values) {
        if (next < parts.size())
            v = parts[next++];
        if (next < parts.size() && !v.empty() && v[0] == '0')
            v += std::string(1, '\0') + parts[next++];
    }
    std::vector<std::string> args(parts.begin() + static_cast<long>(next), parts.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    static const char *const names[] = {"dir", "cwd", "message"};
    AuditField fields[4];
    memset(fields, 0, sizeof fields);
    fields[0].name = "mode";
    fields[0].value = "command-line";
    fields[0].len = 12;
    fields[0].how = QEV_AUDIT_RAW;
    for (int i = 0; i < 3; ++i) {
        fields[i + 1].name = names[i];
        fields[i + 1].value = values[i].data();
        fields[i + 1].len = values[i].size();
        fields[i + 1].how = QEV_AUDIT_QUOTED;
    }
    std::vector<char> buf(bufsize + 1, '\x7f');
    const size_t n = auditformat(buf.data(), bufsize, "refused", fields, 4, argv.data(), args.size());
    if (n >= bufsize || buf[n] != '\0' || strlen(buf.data()) != n || buf[bufsize] != '\x7f')
        qevfuzzFail("record longer than its bound or not terminated");
    const std::string text(buf.data(), n);

    size_t at = 0;
    if (!startswith(text, at, "refused: mode=command-line"))
        qevfuzzFail("record does not begin with its kind and first field");
    at = strlen("refused: mode=command-line");
    size_t leftbytes = 0;
    bool cut = false;
    for (int i = 0; i < 3; ++i) {
        std::string prefix = std::string(" ") + names[i] + "=";
        if (!startswith(text, at, prefix.c_str())) {
            /* Left out whole only when there was no room for its name. */
            leftbytes += values[i].size();
            cut = true;
            if (fields[i + 1].shown != 0)
                qevfuzzFail("a field left out claims a value");
            continue;
        }
        at += prefix.size();
        std::string value;
        size_t after = readquoted(text, at, value);
        if (after == std::string::npos)
            qevfuzzFail("a field's quoting is not closed or an escape is cut");
        if (fields[i + 1].at != at + 1 || fields[i + 1].shown != after - at - 2)
            qevfuzzFail("a field's span is not where its value stands");
        if (values[i].compare(0, value.size(), value) != 0)
            qevfuzzFail("a field's value is not the caller's");
        if (value.size() < values[i].size())
            cut = true;
        leftbytes += values[i].size() - value.size();
        at = after;
    }
    size_t shown = 0;
    if (startswith(text, at, " args:")) {
        at += 6;
        while (startswith(text, at, " \"")) {
            std::string arg;
            size_t after = readquoted(text, at + 1, arg);
            if (after == std::string::npos)
                qevfuzzFail("an argument's quoting is not closed or an escape is cut");
            if (shown >= args.size() || arg != args[shown])
                qevfuzzFail("an argument is cut or not the caller's, in order");
            ++shown;
            at = after;
        }
    }
    for (size_t i = shown; i < args.size(); ++i)
        leftbytes += args[i].size();
    const bool leftout = cut || shown < args.size();
    const std::string marker = " [left out: " + std::to_string(args.size() - shown) + " arguments, " +
                               std::to_string(leftbytes) + " bytes]";
    if (leftout ? text.substr(at) != marker : at != text.size())
        qevfuzzFail("the marker is missing, wrong or there without anything left out");
    return 0;
}
