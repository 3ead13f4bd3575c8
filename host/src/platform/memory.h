#pragma once

namespace qir::platform {

// Hands memory the process has freed but the allocator still holds back to the system. The
// browser side of the view frees a lot in small pieces spread over many allocator arenas (one per
// thread), which the allocator keeps for reuse; over hours that shows as steady growth although
// nothing leaks. Cheap enough to call once a minute. No effect where the allocator has no such call.
void returnFreedMemory();

}  // namespace qir::platform
