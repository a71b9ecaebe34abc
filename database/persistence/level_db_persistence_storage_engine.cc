/*
 * Implements the LevelDB-backed persistence store. Each public mutating call gathers its puts and
 * deletes in a private Batch, writes that batch once, and logs a failure instead of throwing.
 * Reads go through ForEachWithPrefix, which scans the sorted key range under one prefix with
 * checksum-verifying, non-caching read options. The loaders decode each value and skip or drop
 * what fails; deletions of dropped records go into a separate batch that is written after the
 * scan. Server-cache data is stored as one entry per leaf under ServerCachePrefix keys, so
 * overwrites and prunes become prefix deletions followed by leaf puts. The inside_transaction_
 * flag is only checked and toggled.
 */
#include "database/persistence/level_db_persistence_storage_engine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "database/persistence/store_path.h"
#include "database/persistence/stored_records.h"
#include "flatbuffers/flexbuffers.h"
#include "leveldb/db.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "leveldb/write_batch.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Compares the first prefix.size() bytes. The size check runs first so memcmp never reads past a
// shorter key, and an empty prefix matches every key.
bool StartsWith(const leveldb::Slice& key, std::string_view prefix) {
  return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view View(const leveldb::Slice& slice) {
  return std::string_view(slice.data(), slice.size());
}

const uint8_t* Bytes(const leveldb::Slice& slice) {
  return reinterpret_cast<const uint8_t*>(slice.data());
}

leveldb::ReadOptions VerifyingReads() {
  leveldb::ReadOptions options;
  // Block checksums catch a torn or overwritten file before its bytes reach
  // the decoders.
  options.verify_checksums = true;
  // Reads are whole-prefix scans at start-up and before rewrites; keeping
  // their blocks would only push out the ones lookups reuse.
  options.fill_cache = false;
  return options;
}

}  // namespace

// One write batch with what it takes to encode leaves into it cheaply.
class LevelDbPersistenceStorageEngine::Batch {
 public:
  // operations_ counts every put and delete so that Write can skip a batch that gathered nothing,
  // e.g. a RemoveUserWrite for an id that is not stored.
  void Put(std::string_view key, std::string_view value) {
    batch_.Put(leveldb::Slice(key.data(), key.size()), leveldb::Slice(value.data(), value.size()));
    ++operations_;
  }
  void Delete(std::string_view key) {
    batch_.Delete(leveldb::Slice(key.data(), key.size()));
    ++operations_;
  }
  // Number of PutLeaf calls so far. AddOverwrite compares it before and after a walk to learn
  // whether the walk stored any leaf.
  size_t leaves() const { return leaves_; }
  // builder_ and leaf_bytes_ are reused for every leaf, so a large overwrite does not need a fresh
  // buffer per leaf; clearing leaf_bytes_ keeps the previous leaf's bytes out of this one.
  void PutLeaf(const std::string& key, const Variant& leaf) {
    ++leaves_;
    leaf_bytes_.clear();
    EncodeLeaf(leaf, &builder_, &leaf_bytes_);
    Put(key, leaf_bytes_);
  }
  // Writes the batch unless it is empty; false (logged) when LevelDB fails.
  bool Write(leveldb::DB* db, const LoggerBase* logger) {
    if (operations_ == 0) return true;
    leveldb::Status status = db->Write(leveldb::WriteOptions(), &batch_);
    if (!status.ok()) {
      logger->LogError("Persistence write failed: %s", status.ToString().c_str());
      return false;
    }
    return true;
  }

 private:
  leveldb::WriteBatch batch_;
  size_t operations_ = 0;
  size_t leaves_ = 0;
  flexbuffers::Builder builder_;
  std::string leaf_bytes_;
};

PersistenceStorageEngine::~PersistenceStorageEngine() = default;

LevelDbPersistenceStorageEngine::LevelDbPersistenceStorageEngine(const LoggerBase* logger)
    : logger_(logger) {}

LevelDbPersistenceStorageEngine::~LevelDbPersistenceStorageEngine() = default;

bool LevelDbPersistenceStorageEngine::Initialize(const std::string& directory,
                                                 std::string* error) {
  std::string store_path;
  std::string path_error;
  // `error` may be null, in which case the reason is only signalled by the false result.
  if (!StorePathForLevelDb(directory, &store_path, &path_error)) {
    if (error != nullptr) *error = path_error;
    return false;
  }
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, store_path, &db);
  // Only a corruption status triggers a repair; any other open failure goes straight to the error
  // path.
  if (status.IsCorruption()) {
    logger_->LogError("Persistence store at %s is corrupt (%s); repairing it.", directory.c_str(),
                      status.ToString().c_str());
    leveldb::Status repaired = leveldb::RepairDB(store_path, options);
    // A failed repair is only logged. The second Open still runs, and its status alone decides the
    // result.
    if (!repaired.ok()) {
      logger_->LogError("Repairing the persistence store failed: %s",
                        repaired.ToString().c_str());
    }
    status = leveldb::DB::Open(options, store_path, &db);
  }
  if (!status.ok()) {
    if (error != nullptr) *error = status.ToString();
    return false;
  }
  // db_ takes ownership only after a successful open, so a failed Initialize leaves db_ empty.
  db_.reset(db);
  return true;
}

void LevelDbPersistenceStorageEngine::CheckInsideTransaction() const {
  // Logs and then hands over to LogAssert; if LogAssert returns, the calling mutation still goes
  // on to run.
  if (!inside_transaction_) {
    logger_->LogError("inside_transaction_");
    logger_->LogAssert("Transaction expected to already be in progress.");
  }
}

template <typename F>
bool LevelDbPersistenceStorageEngine::ForEachWithPrefix(std::string_view prefix, F&& f) {
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(VerifyingReads()));
  // Seek lands on the first key at or after the prefix, and LevelDB keys are sorted, so the
  // matching keys form one contiguous run and the loop stops at the first key outside it. Valid()
  // turns false both at the end and on a read error, which is why the status is checked after the
  // loop.
  for (it->Seek(leveldb::Slice(prefix.data(), prefix.size()));
       it->Valid() && StartsWith(it->key(), prefix); it->Next()) {
    if (!f(it->key(), it->value())) break;
  }
  if (!it->status().ok()) {
    logger_->LogError("Persistence read failed: %s", it->status().ToString().c_str());
    return false;
  }
  return true;
}

void LevelDbPersistenceStorageEngine::DeletePrefix(std::string_view prefix, Batch* batch) {
  // Deletions go into the batch, not the database, so the iterator walks an unchanged view of the
  // range and nothing is removed until the batch is written. If the scan stops on a read error,
  // the keys seen before it are still queued.
  ForEachWithPrefix(prefix, [&](const leveldb::Slice& key, const leveldb::Slice&) {
    batch->Delete(View(key));
    return true;
  });
}

bool LevelDbPersistenceStorageEngine::AddOverwrite(const Path& path, const Variant& data,
                                                   Batch* batch) {
  const std::string prefix = ServerCachePrefix(path);
  // The old subtree is cleared before the new leaves are added. WriteBatch applies operations in
  // order, so a leaf key present in both the old and the new value ends up written, not deleted.
  DeletePrefix(prefix, batch);
  LeafWalker walker(
      [](void* context, const std::string& key, const Variant& leaf) {
        static_cast<Batch*>(context)->PutLeaf(key, leaf);
      },
      batch);
  const size_t leaves_before = batch->leaves();
  // Every caller returns before Write when this fails, so the half-filled batch is abandoned and
  // nothing of the overwrite reaches the store.
  if (!walker.Walk(prefix, data)) return false;
  // Skipped when the walk stored no leaf, e.g. a null child in a merge, which then only clears its
  // own subtree.
  if (batch->leaves() != leaves_before) {
    // A leaf stored at an ancestor is stale once something lives below it;
    // left in place it would come back when that is removed.
    Path ancestor = path;
    // Example: overwriting a/b deletes the exact entries "/a/" and the root's own entry, and stops
    // once the root is done. Batch::Delete removes a single key, so siblings such as "/a/c/" stay.
    while (!ancestor.empty()) {
      ancestor = ancestor.GetParent();
      batch->Delete(ServerCachePrefix(ancestor));
    }
  }
  return true;
}

// --- User writes ---

void LevelDbPersistenceStorageEngine::SaveUserWrite(const PendingWrite& write) {
  CheckInsideTransaction();
  std::optional<std::string> record = EncodeUserWrite(write);
  if (!record) {
    // The write tree still holds it; only a restart before it is sent loses it.
    logger_->LogError("User write %lld holds a value that cannot be stored; not persisted.",
                      static_cast<long long>(write.write_id));
    return;
  }
  Batch batch;
  batch.Put(UserWriteKey(write.write_id), *record);
  batch.Write(db_.get(), logger_);
}

void LevelDbPersistenceStorageEngine::SaveUserOverwrite(const Path& path, const Variant& data,
                                                        WriteId write_id) {
  // SaveUserOverwrite and SaveUserMerge only fill a PendingWrite; is_overwrite marks which of the
  // two payload fields carries the write.
  PendingWrite write;
  write.write_id = write_id;
  write.path = path;
  write.overwrite = data;
  write.is_overwrite = true;
  SaveUserWrite(write);
}

void LevelDbPersistenceStorageEngine::SaveUserMerge(const Path& path,
                                                    const CompositeWrite& children,
                                                    WriteId write_id) {
  PendingWrite write;
  write.write_id = write_id;
  write.path = path;
  write.merge = children;
  write.is_overwrite = false;
  SaveUserWrite(write);
}

void LevelDbPersistenceStorageEngine::RemoveUserWrite(WriteId write_id) {
  CheckInsideTransaction();
  Batch batch;
  // Deleting by prefix also removes anything stored beneath the record's key; an absent id leaves
  // the batch empty and nothing is written.
  DeletePrefix(UserWriteKey(write_id), &batch);
  batch.Write(db_.get(), logger_);
}

void LevelDbPersistenceStorageEngine::RemoveAllUserWrites() {
  CheckInsideTransaction();
  Batch batch;
  DeletePrefix(kUserWritesPrefix, &batch);
  batch.Write(db_.get(), logger_);
}

std::vector<PendingWrite> LevelDbPersistenceStorageEngine::LoadUserWrites() {
  std::vector<PendingWrite> writes;
  Batch dropped;
  ForEachWithPrefix(kUserWritesPrefix, [&](const leveldb::Slice& key,
                                           const leveldb::Slice& value) {
    // A record is kept only when its key parses to an id, its value decodes, and the decoded id
    // equals the key's id. A well-formed record stored under another key, such as id 0 at key 3,
    // is dropped too.
    std::optional<int64_t> id = ParseRecordKeyId(View(key), kUserWritesPrefix);
    std::optional<PendingWrite> write;
    if (id) write = DecodeUserWrite(Bytes(value), value.size());
    if (!write || write->write_id != *id) {
      logger_->LogError("Dropping an unreadable stored user write (%zu bytes).", value.size());
      dropped.Delete(View(key));
    } else {
      writes.push_back(std::move(*write));
    }
    return true;
  });
  // Dropped keys are deleted after the scan and in their own batch, so the iterator is never
  // disturbed; once that batch is written, later loads no longer see them.
  dropped.Write(db_.get(), logger_);
  // Key order puts 10 before 9; writes must replay in the order they were made.
  std::stable_sort(writes.begin(), writes.end(), [](const PendingWrite& a, const PendingWrite& b) {
    return a.write_id < b.write_id;
  });
  return writes;
}

// --- Server cache ---

Variant LevelDbPersistenceStorageEngine::ServerCache(const Path& path, bool* intact) {
  // `intact` is only ever set to false, so the caller must start it at true. A decoding failure
  // and a scan error both clear it, while the readable leaves are still returned.
  const std::string prefix = ServerCachePrefix(path);
  CacheNodeBuilder builder;
  bool all_read = ForEachWithPrefix(prefix, [&](const leveldb::Slice& key,
                                                const leveldb::Slice& value) {
    std::optional<Variant> leaf = DecodeLeaf(Bytes(value), value.size());
    if (!leaf) {
      logger_->LogError("Leaving out an unreadable cached value under /%s", path.c_str());
      if (intact != nullptr) *intact = false;
      return true;
    }
    if (leaf->is_null()) return true;
    // The key text after the path's prefix is the leaf's location relative to path; e.g. key
    // "/a/b/" read under path "a" gives "b/".
    builder.Add(View(key).substr(prefix.size()), std::move(*leaf));
    return true;
  });
  if (!all_read && intact != nullptr) *intact = false;
  return builder.Finish();
}

bool LevelDbPersistenceStorageEngine::OverwriteServerCache(const Path& path,
                                                           const Variant& data) {
  CheckInsideTransaction();
  Batch batch;
  if (!AddOverwrite(path, data, &batch)) return false;
  return batch.Write(db_.get(), logger_);
}

bool LevelDbPersistenceStorageEngine::MergeIntoServerCache(const Path& path,
                                                           const CompositeWrite& merge) {
  CheckInsideTransaction();
  Batch batch;
  bool storable = true;
  // After the first child that cannot be stored, the later children are skipped and the whole
  // batch is dropped, so the merge is all-or-nothing.
  merge.tree().ForEach([&](const Path& relative, const Variant& value) {
    if (storable) storable = AddOverwrite(path.GetChild(relative), value, &batch);
  });
  if (!storable) return false;
  return batch.Write(db_.get(), logger_);
}

bool LevelDbPersistenceStorageEngine::MergeIntoServerCache(const Path& path,
                                                           const Variant& data) {
  CheckInsideTransaction();
  // A non-map merge changes nothing and reports success.
  if (!data.is_map()) return true;
  Batch batch;
  for (const auto& [key, child] : data.map()) {
    // Each key must be a non-empty string without a slash, because it becomes one path segment. A
    // single bad key rejects the whole merge before anything is written.
    if (!key.is_string() || key.string_view_value().empty() ||
        key.string_view_value().find('/') != std::string_view::npos) {
      return false;
    }
    if (!AddOverwrite(path.GetChild(key.string_view_value()), child, &batch)) return false;
  }
  return batch.Write(db_.get(), logger_);
}

uint64_t LevelDbPersistenceStorageEngine::ServerCacheEstimatedSizeInBytes() {
  uint64_t size = 0;
  // Full scan that adds key plus value bytes for every server-cache entry; the whole prefix is
  // read on every call.
  ForEachWithPrefix(kServerCachePrefix, [&](const leveldb::Slice& key, const leveldb::Slice& value) {
    size += key.size() + value.size();
    return true;
  });
  return size;
}

void LevelDbPersistenceStorageEngine::PruneCache(const Path& root, const PruneTree& prune) {
  CheckInsideTransaction();
  // A tree that prunes nothing, such as one holding only Keep entries, returns before any scan.
  if (!prune.PrunesAnything()) return;
  const std::string prefix = ServerCachePrefix(root);
  Batch batch;
  ForEachWithPrefix(prefix, [&](const leveldb::Slice& key, const leveldb::Slice&) {
    // Each key under root becomes a path relative to root. It is deleted when the prune tree
    // covers it and no kept path does; e.g. with Prune(a) and Keep(a/b), a/c goes while a/b/x
    // stays.
    Path relative(View(key).substr(prefix.size()));
    if (prune.Affects(relative) && !prune.Keeps(relative)) batch.Delete(View(key));
    return true;
  });
  batch.Write(db_.get(), logger_);
}

// --- Tracked queries ---

void LevelDbPersistenceStorageEngine::SaveTrackedQuery(const TrackedQueryRecord& record) {
  CheckInsideTransaction();
  Batch batch;
  // Put replaces any record already stored under the same id.
  batch.Put(TrackedQueryKey(record.query_id), EncodeTrackedQuery(record));
  batch.Write(db_.get(), logger_);
}

void LevelDbPersistenceStorageEngine::DeleteTrackedQuery(QueryId query_id) {
  CheckInsideTransaction();
  Batch batch;
  batch.Delete(TrackedQueryKey(query_id));
  // The keys go with their query: an id used again must not inherit them.
  DeletePrefix(TrackedQueryKeysPrefix(query_id), &batch);
  batch.Write(db_.get(), logger_);
}

std::vector<TrackedQueryRecord> LevelDbPersistenceStorageEngine::LoadTrackedQueries() {
  std::vector<TrackedQueryRecord> records;
  Batch dropped;
  ForEachWithPrefix(kTrackedQueriesPrefix, [&](const leveldb::Slice& key,
                                               const leveldb::Slice& value) {
    std::optional<int64_t> id = ParseRecordKeyId(View(key), kTrackedQueriesPrefix);
    std::optional<TrackedQueryRecord> record;
    // Negative ids are rejected before decoding because they cannot be a QueryId. As in
    // LoadUserWrites, a mismatch between the key id and the decoded id drops the record.
    if (id && *id >= 0) record = DecodeTrackedQuery(Bytes(value), value.size());
    if (!record || record->query_id != static_cast<QueryId>(*id)) {
      logger_->LogError("Dropping an unreadable stored tracked query (%zu bytes).", value.size());
      dropped.Delete(View(key));
      // A dropped query's keys go with it, but only when its key named a usable id; without an id
      // there is no key prefix to clear.
      if (id && *id >= 0) DeletePrefix(TrackedQueryKeysPrefix(static_cast<QueryId>(*id)), &dropped);
    } else {
      records.push_back(std::move(*record));
    }
    return true;
  });
  dropped.Write(db_.get(), logger_);
  // Sorted numerically by id, since key text order would put 10 before 9.
  std::sort(records.begin(), records.end(),
            [](const TrackedQueryRecord& a, const TrackedQueryRecord& b) {
              return a.query_id < b.query_id;
            });
  return records;
}

void LevelDbPersistenceStorageEngine::ResetPreviouslyActiveTrackedQueries() {
  CheckInsideTransaction();
  Batch batch;
  ForEachWithPrefix(kTrackedQueriesPrefix, [&](const leveldb::Slice& key,
                                               const leveldb::Slice& value) {
    // Records that fail to decode are skipped here and left in place.
    std::optional<TrackedQueryRecord> record = DecodeTrackedQuery(Bytes(value), value.size());
    if (record && record->active) {
      // The real last use stays: queries in use until shutdown are the most
      // recent ones, not the oldest.
      record->active = false;
      // Rewritten through the batch under the same key it was read from, so the ongoing scan is
      // not disturbed.
      batch.Put(View(key), EncodeTrackedQuery(*record));
    }
    return true;
  });
  batch.Write(db_.get(), logger_);
}

void LevelDbPersistenceStorageEngine::SaveTrackedQueryKeys(QueryId query_id,
                                                           const std::set<std::string>& keys) {
  CheckInsideTransaction();
  Batch batch;
  // The old keys are deleted before the new ones are put. The batch applies them in order, so a
  // key that is in both the old and the new set remains.
  DeletePrefix(TrackedQueryKeysPrefix(query_id), &batch);
  for (const std::string& key : keys) batch.Put(TrackedQueryKeyKey(query_id, key), key);
  batch.Write(db_.get(), logger_);
}

void LevelDbPersistenceStorageEngine::UpdateTrackedQueryKeys(
    QueryId query_id, const std::set<std::string>& added, const std::set<std::string>& removed) {
  CheckInsideTransaction();
  Batch batch;
  // Removals come before additions, so a key listed in both sets ends up stored.
  for (const std::string& key : removed) batch.Delete(TrackedQueryKeyKey(query_id, key));
  for (const std::string& key : added) batch.Put(TrackedQueryKeyKey(query_id, key), key);
  batch.Write(db_.get(), logger_);
}

void LevelDbPersistenceStorageEngine::ReadTrackedQueryKeys(QueryId query_id,
                                                           std::set<std::string>* keys) {
  const std::string prefix = TrackedQueryKeysPrefix(query_id);
  ForEachWithPrefix(prefix, [&](const leveldb::Slice& key, const leveldb::Slice& value) {
    // Each entry repeats its key as its value. An entry whose value differs from the key suffix is
    // logged and skipped, but not deleted.
    std::string_view child = View(key).substr(prefix.size());
    if (child != View(value)) {
      logger_->LogError("Leaving out an unreadable tracked query key of query %llu.",
                        static_cast<unsigned long long>(query_id));
      return true;
    }
    keys->emplace(child);
    return true;
  });
}

std::set<std::string> LevelDbPersistenceStorageEngine::LoadTrackedQueryKeys(QueryId query_id) {
  std::set<std::string> keys;
  ReadTrackedQueryKeys(query_id, &keys);
  return keys;
}

std::set<std::string> LevelDbPersistenceStorageEngine::LoadTrackedQueryKeys(
    const std::set<QueryId>& query_ids) {
  std::set<std::string> keys;
  // Union over all ids; keys shared between queries collapse in the set.
  for (QueryId id : query_ids) ReadTrackedQueryKeys(id, &keys);
  return keys;
}

// --- Transactions ---

bool LevelDbPersistenceStorageEngine::BeginTransaction() {
  // A nested begin is logged and asserted, and the flag is set anyway; the method always returns
  // true.
  if (inside_transaction_) {
    logger_->LogError("!inside_transaction_");
    logger_->LogAssert(
        "RunInTransaction called when an existing transaction is already in progress.");
  }
  logger_->LogDebug("Starting transaction.");
  // Only the flag changes. Each mutating call writes its own batch before returning, so nothing is
  // held back until EndTransaction.
  inside_transaction_ = true;
  return true;
}

void LevelDbPersistenceStorageEngine::EndTransaction() {
  if (!inside_transaction_) {
    logger_->LogAssert("EndTransaction called when not in a transaction");
  }
  inside_transaction_ = false;
  logger_->LogDebug("Transaction completed.");
}

// Does nothing, as no pending state exists to commit.
void LevelDbPersistenceStorageEngine::SetTransactionSuccessful() {}

}  // namespace internal
}  // namespace database
}  // namespace firebase
