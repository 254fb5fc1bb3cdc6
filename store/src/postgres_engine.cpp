// The PostgreSQL engine (being written): until it is, a server origin is
// refused with a clear error.
#include "engine.h"

namespace store::engine {
namespace {
class Unavailable final : public Place {
 public:
  Status open(bool, int, bool, std::unique_ptr<Connection>&) override { return refuse(); }
  Status create() override { return refuse(); }
  Status rebuildKeys(const KeysOf&) override { return refuse(); }
  std::string describe() const override { return "PostgreSQL"; }

 private:
  static Status refuse() { return {kStorageError, "esta versión de KAMO no trabaja con servidores"}; }
};
}  // namespace

std::unique_ptr<Place> postgresPlace(const FileDesc&, const std::string&) { return std::make_unique<Unavailable>(); }

}  // namespace store::engine
