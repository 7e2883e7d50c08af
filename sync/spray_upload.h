#pragma once
// The user's own spray towards the web service: its index entry, its upload
// with the bearer token, its remote delete, and the uploaded marker.

#include <string>

#include "agent/base/records.h"

namespace kestrava {

// True when the index holds the configured spray afterwards.
bool recordSelectedSpray(const StatusSnapshot& s);

// Succeeded only when the service accepted the spray now and uploaded.txt was
// written; NoAnswer when the service could not be reached or did not answer in time.
SyncOutcome uploadSpray(const StatusSnapshot& s, const std::string& baseUrl);

// True when the service confirmed the removal of the user's spray.
bool deleteRemoteSpray(const std::string& baseUrl);

// Removes uploaded.txt; errors are ignored.
void forgetUploadedSpray();

} // namespace kestrava
