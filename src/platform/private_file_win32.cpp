#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h before the headers that use its types.
#include <windows.h>

#include <sddl.h>

#include <string>

#include "platform/private_file.h"

namespace {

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
    if (!::DeleteFileA(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = last_error_text();
        ::LocalFree(descriptor);
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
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
