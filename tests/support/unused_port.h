// A port on 127.0.0.1 where nothing listens, for connection-refused tests.
#pragma once

namespace orlamo::test {

// A port that was free a moment ago (bound and released at once).
int unused_local_port();

}  // namespace orlamo::test
