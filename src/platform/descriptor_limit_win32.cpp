/*
 * Ignores the wanted count and reports -1 for both limits.
 */
#include "platform/descriptor_limit.h"

DescriptorLimit raise_descriptor_limit(std::int64_t) { return {}; }
