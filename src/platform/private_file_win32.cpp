/*
 * Writes small secrets under an access list built before the file exists, and reads small files
 * back under a size cap. A write turns the user's SID into a descriptor string, converts that to a
 * binary descriptor, deletes what is at the path and creates the file with the descriptor
 * attached, so the content never sits under inherited rights. A read checks type and size by path
 * first, then counts the bytes as they arrive. Failures come back through the caller's error
 * string.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h before the headers that use its types.
#include <windows.h>

#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/private_file.h"

namespace {

// Reads the thread's last error, so call it before any cleanup that could overwrite the code. If
// the system has no sentence for code 5, say, the result is "error 5".
std::string last_error_text() {
    const DWORD code = ::GetLastError();
    char buffer[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

// "D:P(A;;FA;;;<the user's SID>)": a protected access list with one entry,
// full access for the user running the program, nothing inherited from the
// folder. Empty when the SID cannot be had.
std::string owner_only_descriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first query has no buffer and only reports the size needed. The second fills the buffer,
    // which must outlive the conversion below because the SID pointer leads into it.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::string sddl;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPSTR sid = nullptr;
        if (::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            sddl = std::string("D:P(A;;FA;;;") + sid + ")";
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return sddl;
}

}  // namespace

bool write_private_file(const std::string& path, std::string_view content, std::string& error) {
    const std::string sddl = owner_only_descriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = last_error_text();
        return false;
    }
    // A missing file is fine here. An existing one has to go, as the access list is applied only
    // to a file being created.
    if (!::DeleteFileA(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = last_error_text();
        ::LocalFree(descriptor);
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // CREATE_NEW fails if something has reappeared at the path since the delete.
    HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return false;
    }
    DWORD written = 0;
    const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    if (!ok) error = last_error_text();
    ::CloseHandle(file);
    return ok;
}

bool readable_by_others(const std::string&) { return false; }

// Only a regular file is read (not a folder, a device or a pipe), and one
// whose size is over the limit is refused unread.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && !std::filesystem::is_regular_file(status)) {
        error = std::filesystem::is_directory(status) ? "a folder, not a file" : "not a regular file";
        return std::nullopt;
    }
    // file_size returns the largest value on failure, which would pass as too long, so ec is
    // tested again after the call. Such errors fall through to fopen.
    if (!ec && std::filesystem::file_size(path, ec) > limit && !ec) {
        error = "longer than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        content.append(buffer, n);
        // Catches a file that grew after the size check; at most one buffer beyond the limit is
        // held.
        if (content.size() > limit) {
            std::fclose(f);
            error = "longer than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
    }
    // fread returns 0 at the end and on error alike; only ferror, asked before fclose, tells them
    // apart.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "read error";
        return std::nullopt;
    }
    return content;
}
