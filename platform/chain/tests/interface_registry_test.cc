#include "platform/chain/interface_registry.h"

#include <gtest/gtest.h>

#include "proto/zelk/storage/events.zpb.h"

namespace zelk::chain {
namespace {

using storage::StorageChanged;
using storage::StorageChangedDetail;

std::unique_ptr<proto::Message> MakeChanged() { return std::make_unique<StorageChanged>(); }

TEST(InterfaceRegistryTest, ResolvesImplementationsByTypeUrl) {
  InterfaceRegistry registry;
  const Implementation impls[] = {ImplementationOf<StorageChanged>(),
                                  ImplementationOf<StorageChangedDetail>()};
  EXPECT_EQ(impls[0].type_url, "/zelk.storage.StorageChanged");
  ASSERT_TRUE(registry.RegisterInterface(kMsgInterface, impls).has_value());

  for (const char* url : {"/zelk.storage.StorageChanged", "/zelk.storage.StorageChangedDetail"}) {
    SCOPED_TRACE(url);
    auto any = registry.Resolve(url);
    ASSERT_TRUE(any.has_value()) << any.error().Text();
    EXPECT_EQ("/" + std::string((*any)->FullName()), url);
    auto typed = registry.ResolveFor(kMsgInterface, url);
    ASSERT_TRUE(typed.has_value()) << typed.error().Text();
    EXPECT_TRUE(registry.IsImplementation(kMsgInterface, url));
  }
  EXPECT_EQ(registry.ListImplementations(kMsgInterface),
            (std::vector<std::string>{"/zelk.storage.StorageChanged",
                                      "/zelk.storage.StorageChangedDetail"}));
}

TEST(InterfaceRegistryTest, LookupErrors) {
  InterfaceRegistry registry;
  const Implementation impls[] = {ImplementationOf<StorageChanged>()};
  ASSERT_TRUE(registry.RegisterInterface(kMsgInterface, impls).has_value());
  ASSERT_TRUE(registry.RegisterInterface(kMsgResponseInterface).has_value());

  auto unknown = registry.Resolve("/zelk.storage.Nothing");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "unable to resolve type URL /zelk.storage.Nothing");

  auto no_iface = registry.ResolveFor("cosmos.crypto.PubKey", "/zelk.storage.StorageChanged");
  ASSERT_FALSE(no_iface.has_value());
  EXPECT_EQ(no_iface.error().Text(), "no registered implementations of type cosmos.crypto.PubKey");

  auto wrong_iface = registry.ResolveFor(kMsgResponseInterface, "/zelk.storage.StorageChanged");
  ASSERT_FALSE(wrong_iface.has_value());
  EXPECT_EQ(wrong_iface.error().Text(),
            "no concrete type registered for type URL /zelk.storage.StorageChanged against "
            "interface cosmos.tx.v1beta1.MsgResponse");
  EXPECT_EQ(registry.ListInterfaces(),
            (std::vector<std::string>{"cosmos.base.v1beta1.Msg", "cosmos.tx.v1beta1.MsgResponse"}));
}

TEST(InterfaceRegistryTest, RefusedRegistrations) {
  InterfaceRegistry registry;
  const Implementation first[] = {ImplementationOf<StorageChanged>()};
  ASSERT_TRUE(registry.RegisterInterface(kMsgInterface, first).has_value());
  // The same implementation again changes nothing.
  ASSERT_TRUE(registry.RegisterImplementations(kMsgInterface, first).has_value());
  EXPECT_EQ(registry.ListImplementations(kMsgInterface).size(), 1u);

  struct Case {
    const char* name;
    Implementation impl;
    const char* text;
  };
  const Case cases[] = {
      {"no slash",
       {"zelk.storage.StorageChanged", &MakeChanged},
       "type URL \"zelk.storage.StorageChanged\" must begin with /"},
      {"empty url", {"", &MakeChanged}, "type URL \"\" must begin with /"},
      {"no factory",
       {"/zelk.storage.StorageChanged", nullptr},
       "factory of type URL \"/zelk.storage.StorageChanged\" is missing"},
      {"factory of another type",
       {"/zelk.storage.StorageChangedDetail", &MakeChanged},
       "factory of type URL \"/zelk.storage.StorageChangedDetail\" makes a "
       "zelk.storage.StorageChanged"},
      {"another factory under a taken url",
       {"/zelk.storage.StorageChanged", &MakeChanged},
       "concrete type zelk.storage.StorageChanged has already been registered under type URL "
       "/zelk.storage.StorageChanged, cannot register zelk.storage.StorageChanged under the "
       "same type URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Implementation one[] = {c.impl};
    auto st = registry.RegisterImplementations(kMsgResponseInterface, one);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.text);
    EXPECT_TRUE(registry.ListImplementations(kMsgResponseInterface).empty());
  }
  auto empty = registry.RegisterInterface("", first);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "interface name must not be empty");
}

}  // namespace
}  // namespace zelk::chain
