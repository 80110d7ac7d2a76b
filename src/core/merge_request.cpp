// JSON forms of merge requests and file diffs.
#include "core/merge_request.hpp"

namespace tavrel::core {

namespace json = codec::json;

// Turns merge requests and file diffs into JSON and back by handing each call to the codec
// templates, with the record_of overloads beside the structs as the description of their members.
// What is read comes back as a codec::Decoded, what is written as a value or as pretty-printed
// text.
codec::Decoded<MergeRequest> MergeRequest::deserialize(const json::Value& value) {
    return codec::from_json<MergeRequest>(value);
}

codec::Decoded<FileDiff> FileDiff::deserialize(const json::Value& value) {
    return codec::from_json<FileDiff>(value);
}

std::string write_merge_requests_json(const std::vector<MergeRequest>& merge_requests) {
    return codec::to_json_pretty(merge_requests);
}

std::string write_file_diffs_json(const std::vector<FileDiff>& diffs) {
    return codec::to_json_pretty(diffs);
}

json::Value merge_request_to_value(const MergeRequest& merge_request) {
    return codec::to_json(merge_request);
}

json::Value file_diff_to_value(const FileDiff& diff) {
    return codec::to_json(diff);
}

// The template argument is the whole vector, so the value is read as a list, where
// MergeRequest::deserialize reads a single one.
codec::Decoded<std::vector<MergeRequest>> read_merge_requests(const json::Value& value) {
    return codec::from_json<std::vector<MergeRequest>>(value);
}

codec::Decoded<std::vector<FileDiff>> read_file_diffs(const json::Value& value) {
    return codec::from_json<std::vector<FileDiff>>(value);
}

} // namespace tavrel::core
