/*
 * Holds the published schema text for token limits; the adjacent raw literals join into one
 * string, so the line breaks between them add no bytes.
 */
#include "proto/agent_records.hpp"

namespace zazu_proto {

const char* const kTokenConstraintInputSchemaName = "TokenConstraintInput";
const char* const kTokenConstraintInputSchema =
    R"({"description":"Token constraint input for MCP SLK requests.","properties":{)"
    R"("max_amount_per_tx":{"nullable":true,"type":"string"},)"
    R"("recipient_whitelist":{"default":[],"items":{"type":"string"},"type":"array"},)"
    R"("total_budget":{"nullable":true,"type":"string"}},"type":"object"})";

}  // namespace zazu_proto
