#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "config_fixture.h"

namespace vt::config {
namespace {

using test::ProductXml;
using test::SetupXml;

// Top ─┬─ A ─┬─ B
//      │     └─ Lib2 (library)
//      ├─ Lib (library, also below Other)
//      └─ S (suite) ── C
// Other ── Lib
class OptionGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = test::LoadBundle(SetupXml(
        ProductXml("Top", "<PublicName>Top</PublicName><DemosName>TopDemos</DemosName>", {"A", "Lib", "S"}) +
        ProductXml("A", "<PublicName>A</PublicName>", {"B", "Lib2"}) + ProductXml("B", "<PublicName>B</PublicName>") +
        ProductXml("Lib", nullptr) + ProductXml("Lib2", nullptr) +
        ProductXml("S", "<PublicName>S</PublicName><Suite>true</Suite>", {"C"}) +
        ProductXml("C", "<PublicName>C</PublicName>") + ProductXml("Other", "<PublicName>Other</PublicName>", {"Lib"})));
    top = test::ProductNamed(*bundle, "Top");
    a = test::ProductNamed(*bundle, "A");
    b = test::ProductNamed(*bundle, "B");
    s = test::ProductNamed(*bundle, "S");
    c = test::ProductNamed(*bundle, "C");
    other = test::ProductNamed(*bundle, "Other");
    lib = bundle->Libraries->FindByName("Lib");
    lib2 = bundle->Libraries->FindByName("Lib2");
  }
  std::unique_ptr<TBundle> bundle;
  TProduct *top, *a, *b, *s, *c, *other;
  TLibrary *lib, *lib2;
};

TEST_F(OptionGraph, SelectionSpreadsThroughProductsAndStopsAtSuites) {
  top->CoreFiles.SetSelected(true);
  EXPECT_TRUE(a->CoreFiles.Selected);
  EXPECT_TRUE(b->CoreFiles.Selected);
  EXPECT_TRUE(lib->CoreFilesSelected());
  EXPECT_TRUE(lib2->CoreFilesSelected());
  EXPECT_FALSE(s->CoreFilesSelected());
  EXPECT_FALSE(c->CoreFiles.Selected);
  EXPECT_FALSE(other->CoreFiles.Selected);
  EXPECT_FALSE(top->SourceCode.Selected);  // only the option that was set

  // Refused while a non-suite parent has it selected.
  b->CoreFiles.SetSelected(false);
  EXPECT_TRUE(b->CoreFiles.Selected);
  // Deselecting the top leaves its product sub-products selected.
  top->CoreFiles.SetSelected(false);
  EXPECT_FALSE(top->CoreFiles.Selected);
  EXPECT_TRUE(a->CoreFiles.Selected);
  EXPECT_TRUE(b->CoreFiles.Selected);
  EXPECT_FALSE(lib->CoreFilesSelected());  // its parents Top and Other are both deselected now
  EXPECT_TRUE(lib2->CoreFilesSelected());  // A still holds it
  a->CoreFiles.SetSelected(false);
  EXPECT_FALSE(a->CoreFiles.Selected);
  EXPECT_TRUE(b->CoreFiles.Selected);
}

TEST_F(OptionGraph, LibraryStatesFollowAnyParentAndSuitesFollowTheirProducts) {
  EXPECT_FALSE(lib->CoreFilesSelected());
  other->CoreFiles.SetSelected(true);
  EXPECT_TRUE(lib->CoreFilesSelected());
  EXPECT_FALSE(lib2->CoreFilesSelected());
  c->Demos.SetInstalled(true);
  EXPECT_TRUE(s->DemosInstalled());
  EXPECT_FALSE(s->DemosSelected());
  // Setters of a suite do nothing; its product sub-products decide.
  s->SetCoreFilesSelected(true);
  EXPECT_FALSE(s->CoreFilesSelected());
  // Installed state spreads to every product below (not stopped by a false value).
  top->CoreFiles.SetInstalled(true);
  EXPECT_TRUE(b->CoreFiles.Installed);
  top->CoreFiles.SetInstalled(false);
  EXPECT_FALSE(b->CoreFiles.Installed);
}

TEST_F(OptionGraph, ClearDeselectsDirectlyAndAsksTheParents) {
  top->CoreFiles.SetSelected(true);
  b->CoreFiles.Clear();
  EXPECT_FALSE(b->CoreFiles.Selected);   // directly, no refusal
  EXPECT_TRUE(a->CoreFiles.Selected);    // the parent's setter refuses: Top still has it selected
  a->CoreFiles.Clear();
  EXPECT_FALSE(a->CoreFiles.Selected);
  EXPECT_FALSE(top->CoreFiles.Selected); // Top has no parents, so its setter deselects it
  // SetOptions(false) clears; SetBoth sets both states.
  top->SetOptions(false, optflag::CoreFiles);
  EXPECT_FALSE(top->CoreFiles.Selected);
  c->CoreFiles.SetBoth(true);
  EXPECT_TRUE(c->CoreFiles.Selected && c->CoreFiles.Installed);
}

TEST_F(OptionGraph, SetOptionsHonoursDemosAndSuites) {
  a->SetOptions(true, optflag::Demos);  // A has no DemosName
  EXPECT_FALSE(a->Demos.Selected);
  top->SetOptions(true, optflag::Demos | optflag::SourceCode);
  EXPECT_TRUE(top->Demos.Selected);
  EXPECT_TRUE(top->SourceCode.Selected);
  EXPECT_FALSE(top->CoreFiles.Selected);
  s->SetOptions(true, optflag::CoreFiles);  // a suite passes it to its sub-products
  EXPECT_TRUE(c->CoreFiles.Selected);
  EXPECT_TRUE(s->CoreFilesSelected());
  EXPECT_TRUE(top->HasDemos());
  EXPECT_FALSE(s->HasDemos());
}

TEST(Options, SuiteWithoutProductsReportsNothing) {
  auto bundle = test::LoadBundle(SetupXml(ProductXml("S", "<PublicName>S</PublicName><Suite>true</Suite>", {"L"}) +
                                          ProductXml("L", nullptr)));
  TProduct* s = test::ProductNamed(*bundle, "S");
  s->CoreFiles.Selected = true;  // its own option does not count
  for (int kind = 1; kind <= 3; ++kind) {
    EXPECT_FALSE(s->OptionSelected(kind));
    EXPECT_FALSE(s->OptionInstalled(kind));
  }
}

TEST(Options, InstallAndRemoveMasksPerMode) {
  auto bundle = test::LoadBundle(SetupXml(ProductXml("P", "<PublicName>P</PublicName><DemosName>D</DemosName>", {"Sub", "Lib"}) +
                                          ProductXml("Sub", "<PublicName>Sub</PublicName>") + ProductXml("Lib", nullptr)));
  TProduct* p = test::ProductNamed(*bundle, "P");
  TProduct* sub = test::ProductNamed(*bundle, "Sub");
  TLibrary* lib = bundle->Libraries->FindByName("Lib");
  // P: core files to install, source code installed and kept, demos to remove.
  p->CoreFiles.SetSelected(true);
  p->SourceCode.SetBoth(true);
  p->Demos.SetInstalled(true);
  struct Case {
    TLibrary* object;
    int mode;
    uint32_t install, remove;
  } cases[] = {
      {p, 0, 1 | 4, 0},   {p, 1, 1 | 4, 8},   {p, 2, 0, 8},
      {sub, 0, 1 | 4, 0}, {sub, 1, 1 | 4, 8}, {sub, 2, 0, 8},  // Sub follows P's installed/selected states
      {lib, 0, 1 | 4, 0}, {lib, 2, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object->Name + " mode " + std::to_string(c.mode));
    EXPECT_EQ(c.object->InstallMask(c.mode), c.install);
    EXPECT_EQ(c.object->RemoveMask(c.mode), c.remove);
  }
  EXPECT_EQ(sub->TopProduct(), p);
  EXPECT_TRUE(p->CoreFilesToInstall());
  EXPECT_EQ(bundle->Libraries->ProgressSteps(true, 1), 6);  // three objects with something to remove
  EXPECT_EQ(bundle->Libraries->ProgressSteps(false, 1), 0);

  // Removing everything: phase 3 of a removal deselects without propagation.
  p->UpdateProperties(3, 2, false);
  EXPECT_FALSE(p->CoreFiles.Selected || p->SourceCode.Selected || p->Demos.Selected);
  EXPECT_TRUE(sub->CoreFiles.Selected);
  // Phase 1 makes everything selected count as not installed.
  sub->CoreFiles.SetInstalled(true);
  sub->UpdateProperties(1, 0, false);
  EXPECT_FALSE(sub->CoreFiles.Installed);
  EXPECT_TRUE(sub->WillInstall(0, changekind::CoreFiles));
}

TEST(Options, ListQueries) {
  auto bundle = test::LoadBundle(SetupXml(ProductXml("Main", "<PublicName>Main</PublicName>", {"Grid"}) +
                                          ProductXml("Grid", "<PublicName>Grid</PublicName>") + ProductXml("Lib", nullptr)));
  TLibraries& list = *bundle->Libraries;
  EXPECT_EQ(list.MainProduct()->Name, "Main");
  EXPECT_EQ(list.FindProduct("gRID"), test::ProductNamed(*bundle, "Grid"));
  EXPECT_EQ(list.FindProduct("Lib"), nullptr);   // libraries are not products
  EXPECT_EQ(list.FindByName("grid"), nullptr);   // exact
  EXPECT_FALSE(list.AnySelected());
  list.MainProduct()->CoreFiles.SetSelected(true);
  EXPECT_TRUE(list.AnySelected());
  std::vector<TProduct*> selected, toInstall;
  list.CollectProducts(selected, false);
  EXPECT_EQ(selected.size(), 2u);
  test::ProductNamed(*bundle, "Grid")->CoreFiles.SetInstalled(true);
  list.CollectProducts(toInstall, true);
  ASSERT_EQ(toInstall.size(), 1u);
  EXPECT_EQ(toInstall[0]->Name, "Main");
}

TEST(Options, PrerequisitesAndPrivateSources) {
  const std::string keyPath = "SOFTWARE\\VtConfigTest\\Prerequisite";
  test::DeleteKey("SOFTWARE\\VtConfigTest");
  const std::string products =
      ProductXml("Needs", ("<PublicName>Needs</PublicName><Prerequisites><P><RegistryKey>HKEY_LOCAL_MACHINE\\" + keyPath +
                              "</RegistryKey></P></Prerequisites>").c_str(),
                 {}, "<Mapping><CopyItem DestTemplate=\"[VTSRC]\\Grid\"/></Mapping>") +
      ProductXml("User", ("<PublicName>User</PublicName><Prerequisites><P><RegistryKey>HKEY_CURRENT_USER\\" + keyPath +
                             "</RegistryKey></P></Prerequisites>").c_str()) +
      ProductXml("Lib", nullptr) + ProductXml("Holder", "<PublicName>Holder</PublicName>", {"Lib"},
                                              "<Mapping><CopyItem DestTemplate=\"[VTSHAREDSRC]\"/></Mapping>");
  auto bundle = test::LoadBundle(SetupXml(products));
  TProduct* needs = test::ProductNamed(*bundle, "Needs");
  TProduct* user = test::ProductNamed(*bundle, "User");
  TLibrary* lib = bundle->Libraries->FindByName("Lib");

  // No engine yet: everything is met, and no private sources.
  EXPECT_TRUE(needs->PrerequisitesMet());
  EXPECT_FALSE(needs->IncludesPrivateSources());

  test::FakeEngine engine;
  EXPECT_FALSE(needs->PrerequisitesMet());
  needs->SetOptions(true, optflag::CoreFiles);
  EXPECT_FALSE(needs->CoreFiles.Selected);
  test::CreateKey(keyPath);
  EXPECT_TRUE(needs->PrerequisitesMet());
  EXPECT_FALSE(user->PrerequisitesMet());  // only the machine hive counts
  engine.frameworks = {"C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\"};
  EXPECT_FALSE(needs->PrerequisitesMet());
  test::DeleteKey("SOFTWARE\\VtConfigTest");

  EXPECT_TRUE(needs->HasSources());
  EXPECT_FALSE(needs->IncludesPrivateSources());
  engine.firstFull = true;
  EXPECT_TRUE(needs->IncludesPrivateSources());
  EXPECT_FALSE(user->IncludesPrivateSources());  // no source copy items
  EXPECT_TRUE(lib->IncludesPrivateSources());    // through its parent
}

// The link lists are kept sorted as a stable sort of them in link order
// would sort them: equal names keep the order in which they were linked.
TEST(Links, KeepTheOrderOfAStableSortOfTheLinkOrder) {
  struct Case {
    int objects;
    int distinctNames;  // few names: many equal keys
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{9, 2}, Case{40, 3}, Case{200, 7}, Case{300, 300}}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << c.objects << " objects, " << c.distinctNames << " names, seed " << seed);
      std::mt19937 random(seed);
      std::vector<std::unique_ptr<TLibrary>> owned;
      std::vector<TLibrary*> order;
      for (int i = 0; i < c.objects; ++i) {
        owned.push_back(std::make_unique<TLibrary>(nullptr));
        owned.back()->Name = "N" + std::to_string(random() % static_cast<uint32_t>(c.distinctNames));
        order.push_back(owned.back().get());
      }
      std::shuffle(order.begin(), order.end(), random);
      TLibrary parent(nullptr), child(nullptr);
      for (TLibrary* item : order) {
        LinkSubProduct(&parent, item);
        LinkSubProduct(item, &child);
      }
      std::vector<TLibrary*> expected = order;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const TLibrary* a, const TLibrary* b) { return a->SortName() < b->SortName(); });
      EXPECT_EQ(parent.SubProducts, expected);
      EXPECT_EQ(child.Parents, expected);
    }
  }
}

// Products sort by their public name, libraries by their name; a name listed
// twice links the first object of that name.
TEST(Links, LoadingSortsLinksByPublicNameInDocumentOrder) {
  auto bundle = test::LoadBundle(SetupXml(
      ProductXml("Top", "<PublicName>Top</PublicName>", {"P1", "L", "P2", "P3", "Dup", "P4"}) +
      ProductXml("P1", "<PublicName>Same</PublicName>") + ProductXml("P2", "<PublicName>Same</PublicName>") +
      ProductXml("P3", "<PublicName>Alpha</PublicName>") + ProductXml("P4", "<PublicName>Same</PublicName>") +
      ProductXml("L", nullptr) + ProductXml("Dup", nullptr) +
      ProductXml("Dup", "<PublicName>Zeta</PublicName>") +
      ProductXml("Second", "<PublicName>Second</PublicName>", {"P2", "P1"})));
  const TLibraries& list = *bundle->Libraries;
  TLibrary* top = list.FindByName("Top");
  ASSERT_NE(top, nullptr);
  std::vector<std::string> names;
  for (const TLibrary* sub : top->SubProducts) names.push_back(sub->Name + "/" + sub->SortName());
  EXPECT_EQ(names, (std::vector<std::string>{"P3/Alpha", "Dup/Dup", "L/L", "P1/Same", "P2/Same", "P4/Same"}));
  EXPECT_FALSE(top->SubProducts[1]->IsProduct());  // the first "Dup", a library
  std::vector<std::string> parents;
  for (const TLibrary* parent : list.FindByName("P1")->Parents) parents.push_back(parent->Name);
  EXPECT_EQ(parents, (std::vector<std::string>{"Second", "Top"}));
}

}  // namespace
}  // namespace vt::config
