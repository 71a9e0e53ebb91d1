// The results folder's files through their one reader: whatever it accepts
// must be a session the writer writes back as the same document, and read
// again as the same session; whatever it refuses has its reason in one line.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "race/result_json.h"
#include "race/result_read.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto file = read_result_file(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!file) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    nlohmann::json doc = {{"schema", file->schema}, {"start", file->start}};
    const nlohmann::json written = session_result_json(file->session);
    doc.update(written);
    std::string again_error;
    const auto again = read_result_file(doc.dump(), again_error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->start == file->start);
    FUZZ_CHECK(session_result_json(again->session) == written);
    return 0;
}
