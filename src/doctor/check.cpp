// What every check shares: the status names, the result a check gives, and the texts and values
// the checks' fixes and details are made of.
#include "doctor/check.hpp"

#include "codec/record.hpp"
#include "codec/utf8.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

constexpr auto enum_of(codec::Tag<CheckStatus>) {
    using E = CheckStatus;
    return codec::enumeration<E>(
        "CheckStatus", codec::entry(E::Pass, "pass"), codec::entry(E::Warning, "warning"),
        codec::entry(E::Error, "error"), codec::entry(E::Skipped, "skipped"),
        codec::entry(E::Info, "info"));
}

std::string_view status_name(CheckStatus status) {
    return codec::enum_text(status);
}

CheckResult make_result(const DoctorCheck& check, CheckStatus status, std::string message) {
    CheckResult result;
    result.id = std::string(check.id());
    result.category = std::string(check.category());
    result.name = std::string(check.name());
    result.status = status;
    result.message = std::move(message);
    return result;
}

CheckResult skipped_result(const DoctorCheck& check, std::string message) {
    return make_result(check, CheckStatus::Skipped, std::move(message));
}

std::string set_secret_command(const DoctorContext& context, std::string_view key) {
    return context.secret_route.provide_command(key);
}

json::Value path_value(const std::filesystem::path& path) {
    return json::Value(codec::utf8::lossy(path.string()));
}

} // namespace tavrel::doctor
