#include "ruvo/io/data_object.h"

#include <memory>

#include <gtest/gtest.h>

namespace Ruvo {
namespace {

// The least a data object must say; everything else keeps the root interface's behaviour.
class PlainObject : public IDataObject {
 public:
  explicit PlainObject(bool valid) : valid_(valid) {}
  bool IsValid() const override { return valid_; }

 private:
  bool valid_;
};

TEST(DataObject, RootDefaults) {
  PlainObject object(true);
  IDataObject& o = object;
  EXPECT_FALSE(o.IsInvalid());
  EXPECT_TRUE(PlainObject(false).IsInvalid());
  EXPECT_EQ(o.GetKind(), -1);
  EXPECT_EQ(std::u16string(o.GetDescription()), u"Unknown Data Object");

  const unsigned char bytes[] = {1, 2, 3};
  byte_buffer out(bytes, 3);
  EXPECT_FALSE(o.GetBuffer(out));
  EXPECT_EQ(out, byte_buffer(bytes, 3));

  // Configure only lets go of its copy of the handle.
  auto registry = std::make_shared<int>(0);
  CFakeRegistryRef handle(registry, reinterpret_cast<CFakeRegistry*>(registry.get()));
  o.Configure(handle, 7);
  EXPECT_EQ(handle.use_count(), 2);
  o.ReservedHook1(1);
  o.ReservedHook2();
}

}  // namespace
}  // namespace Ruvo
