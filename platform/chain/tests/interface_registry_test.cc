/*
 * Checks the registry that maps type URLs to message factories and groups them under interface
 * names. Resolve makes a message from a URL alone, while ResolveFor also requires that the URL was
 * registered for the given interface. Registration is where bad input is stopped: the URL has to
 * begin with a slash, match the type its factory makes, and keep the factory it was first given.
 */
#include "platform/chain/interface_registry.h"

#include <gtest/gtest.h>

#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::chain {
namespace {

// Two messages of the generator's test schema stand for any module's messages.
using gentest::Kinds;
using gentest::Leaf;

// Makes the same type as the factory from ImplementationOf<Kinds> but is a different function,
// which the taken-URL case below needs.
std::unique_ptr<proto::Message> MakeKinds() { return std::make_unique<Kinds>(); }

TEST(InterfaceRegistryTest, ResolvesImplementationsByTypeUrl) {
  InterfaceRegistry registry;
  const Implementation impls[] = {ImplementationOf<Kinds>(), ImplementationOf<Leaf>()};
  EXPECT_EQ(impls[0].type_url, "/zelk.gentest.Kinds");
  ASSERT_TRUE(registry.RegisterInterface(kMsgInterface, impls).has_value());

  for (const char* url : {"/zelk.gentest.Kinds", "/zelk.gentest.Leaf"}) {
    SCOPED_TRACE(url);
    auto any = registry.Resolve(url);
    ASSERT_TRUE(any.has_value()) << any.error().Text();
    // Resolve returns a new message object; its full name with a slash in front has to give back
    // the URL that was asked for.
    EXPECT_EQ("/" + std::string((*any)->FullName()), url);
    auto typed = registry.ResolveFor(kMsgInterface, url);
    ASSERT_TRUE(typed.has_value()) << typed.error().Text();
    EXPECT_TRUE(registry.IsImplementation(kMsgInterface, url));
  }
  EXPECT_EQ(registry.ListImplementations(kMsgInterface),
            (std::vector<std::string>{"/zelk.gentest.Kinds", "/zelk.gentest.Leaf"}));
}

TEST(InterfaceRegistryTest, LookupErrors) {
  InterfaceRegistry registry;
  const Implementation impls[] = {ImplementationOf<Kinds>()};
  ASSERT_TRUE(registry.RegisterInterface(kMsgInterface, impls).has_value());
  // An interface may be registered with no implementations. It is then known by name but resolves
  // nothing, which the third lookup below uses.
  ASSERT_TRUE(registry.RegisterInterface(kMsgResponseInterface).has_value());

  auto unknown = registry.Resolve("/zelk.gentest.Nothing");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "unable to resolve type URL /zelk.gentest.Nothing");

  // This URL is registered, so the error is about the interface name, which the registry has not
  // seen.
  auto no_iface = registry.ResolveFor("cosmos.crypto.PubKey", "/zelk.gentest.Kinds");
  ASSERT_FALSE(no_iface.has_value());
  EXPECT_EQ(no_iface.error().Text(), "no registered implementations of type cosmos.crypto.PubKey");

  // Here both the interface and the URL are known, but not together, and that gets a message of
  // its own.
  auto wrong_iface = registry.ResolveFor(kMsgResponseInterface, "/zelk.gentest.Kinds");
  ASSERT_FALSE(wrong_iface.has_value());
  EXPECT_EQ(wrong_iface.error().Text(),
            "no concrete type registered for type URL /zelk.gentest.Kinds against "
            "interface cosmos.tx.v1beta1.MsgResponse");
  EXPECT_EQ(registry.ListInterfaces(),
            (std::vector<std::string>{"cosmos.base.v1beta1.Msg", "cosmos.tx.v1beta1.MsgResponse"}));
}

TEST(InterfaceRegistryTest, RefusedRegistrations) {
  InterfaceRegistry registry;
  const Implementation first[] = {ImplementationOf<Kinds>()};
  ASSERT_TRUE(registry.RegisterInterface(kMsgInterface, first).has_value());
  // The same implementation again changes nothing.
  ASSERT_TRUE(registry.RegisterImplementations(kMsgInterface, first).has_value());
  EXPECT_EQ(registry.ListImplementations(kMsgInterface).size(), 1u);

  struct Case {
    const char* name;
    Implementation impl;
    const char* text;
  };
  // Each case breaks one rule. In the last one both factories make Kinds, so the message names
  // that type twice: the factories are compared, not the types they make.
  const Case cases[] = {
      {"no slash",
       {"zelk.gentest.Kinds", &MakeKinds},
       "type URL \"zelk.gentest.Kinds\" must begin with /"},
      {"empty url", {"", &MakeKinds}, "type URL \"\" must begin with /"},
      {"no factory",
       {"/zelk.gentest.Kinds", nullptr},
       "factory of type URL \"/zelk.gentest.Kinds\" is missing"},
      {"factory of another type",
       {"/zelk.gentest.Leaf", &MakeKinds},
       "factory of type URL \"/zelk.gentest.Leaf\" makes a "
       "zelk.gentest.Kinds"},
      {"another factory under a taken url",
       {"/zelk.gentest.Kinds", &MakeKinds},
       "concrete type zelk.gentest.Kinds has already been registered under type URL "
       "/zelk.gentest.Kinds, cannot register zelk.gentest.Kinds under the "
       "same type URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Implementation one[] = {c.impl};
    // The cases use another interface than the first registration. The taken URL is still refused,
    // so a URL belongs to one factory across the whole registry.
    auto st = registry.RegisterImplementations(kMsgResponseInterface, one);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.text);
    // A refused registration leaves nothing behind under the interface, so each case starts from
    // the same state.
    EXPECT_TRUE(registry.ListImplementations(kMsgResponseInterface).empty());
  }
  // The implementations are valid here, so the empty name alone causes the refusal.
  auto empty = registry.RegisterInterface("", first);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "interface name must not be empty");
}

}  // namespace
}  // namespace zelk::chain
