// A LevelDB environment that keeps the store private to the user: folders 0700, files 0600.
#pragma once

namespace leveldb {
class Env;
}

namespace pc::kvstore {

// Process-wide, never destroyed (LevelDB handles may refer to it until the process ends).
leveldb::Env* PrivateEnv();

}  // namespace pc::kvstore
