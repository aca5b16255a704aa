// Every name the loader reads from a configuration document, in one list.
// The reading helpers of xml_values.h take a ConfigName, never a bare text,
// so the loader can only read names of this list; the builder checks the
// documents it packs against it, and the format reference (docs/) is tested
// against it.
#pragma once
#include <cstddef>

namespace vt::config {

enum class NameKind {
  Attribute,         // an attribute of the owner element
  Element,           // a child element: its text, or (with a content) its own children
  LocalizedElement,  // a text element with a <Name>Localization sibling of l<language> children
  Records,           // a child element whose every child element is one record of `content`
  Ignored,           // a child element that documents carry and the loader does not read
};

struct ConfigName {
  NameKind kind;
  const char* owner;    // the element the name occurs in ("" for the document)
  const char* name;     // matched exactly, letter case counts
  const char* content;  // what the element's children are read as; "" for text
};

// X(id, kind, owner, name, content)
#define VT_CONFIG_NAMES(X)                                                                   \
  X(Setup, Element, "", "Setup", "Setup")                                                    \
  X(Setup_FileCount, Attribute, "Setup", "FileCount", "")                                    \
  X(Setup_Language, Attribute, "Setup", "Language", "")                                      \
  X(Setup_Full, Attribute, "Setup", "Full", "")                                              \
  X(Setup_ProductInformation, Element, "Setup", "ProductInformation", "ProductInformation")   \
  X(Setup_Products, Records, "Setup", "Products", "Product")                                 \
  X(Setup_CustomTools, Records, "Setup", "CustomTools", "CustomTool")                        \
  X(Setup_Eula, LocalizedElement, "Setup", "Eula", "")                                       \
  X(Info_PublicName, Element, "ProductInformation", "PublicName", "")                        \
  X(Info_ShortName, Element, "ProductInformation", "ShortName", "")                          \
  X(Info_Comments, LocalizedElement, "ProductInformation", "Comments", "")                   \
  X(Info_Beta, Element, "ProductInformation", "Beta", "")                                    \
  X(Info_DemosName, Element, "ProductInformation", "DemosName", "")                          \
  X(Info_Version, Element, "ProductInformation", "Version", "")                              \
  X(Info_VSRegistration, Element, "ProductInformation", "VSRegistration", "")                \
  X(Info_Dependences, Element, "ProductInformation", "Dependences", "")                      \
  X(Info_Suite, Element, "ProductInformation", "Suite", "")                                  \
  X(Info_DisplayVersion, Element, "ProductInformation", "DisplayVersion", "")                \
  X(Info_SuppressAsmReg, Element, "ProductInformation", "SuppressAsmReg", "")                \
  X(Info_SingleMajor, Element, "ProductInformation", "SingleMajor", "")                      \
  X(Info_SortIndex, Element, "ProductInformation", "SortIndex", "")                          \
  X(Info_IncompatibleProducts, Element, "ProductInformation", "IncompatibleProducts", "")    \
  X(Info_InstallUrl, Element, "ProductInformation", "InstallUrl", "")                        \
  X(Info_UninstallUrl, Element, "ProductInformation", "UninstallUrl", "")                    \
  X(Info_RootMenuName, Element, "ProductInformation", "RootMenuName", "")                    \
  X(Info_Eula, Element, "ProductInformation", "Eula", "ProductInformation/Eula")              \
  X(Info_Prerequisites, Records, "ProductInformation", "Prerequisites", "Prerequisite")      \
  X(Info_HelpNamespace, Ignored, "ProductInformation", "HelpNamespace", "")                  \
  X(Info_HelpTopicId, Ignored, "ProductInformation", "HelpTopicId", "")                      \
  X(Info_IndependentBundle, Ignored, "ProductInformation", "IndependentBundle", "")          \
  X(Info_ProductVersionSuffix, Ignored, "ProductInformation", "ProductVersionSuffix", "")    \
  X(Info_LessonsUrl, Ignored, "ProductInformation", "LessonsUrl", "")                        \
  X(Info_PrerequisiteVTVersion, Ignored, "ProductInformation", "PrerequisiteVTVersion", "")  \
  X(Info_FakeSubProducts, Ignored, "ProductInformation", "FakeSubProducts", "")              \
  X(InfoEula_ProductName, Element, "ProductInformation/Eula", "ProductName", "")             \
  X(InfoEula_Redistributable, Element, "ProductInformation/Eula", "Redistributable", "")     \
  X(InfoEula_Template, Ignored, "ProductInformation/Eula", "Template", "")                   \
  X(Prerequisite_RegistryKey, Element, "Prerequisite", "RegistryKey", "")                    \
  X(Prerequisite_WarningText, Element, "Prerequisite", "WarningText", "")                    \
  X(Product_Name, Attribute, "Product", "Name", "")                                          \
  X(Product_AddToolBoxIcons, Attribute, "Product", "AddToolBoxIcons", "")                    \
  X(Product_ID, Attribute, "Product", "ID", "")                                              \
  X(Product_ProductInformation, Element, "Product", "ProductInformation", "ProductInformation") \
  X(Product_SubProducts, Records, "Product", "SubProducts", "SubProduct")                    \
  X(Product_Registrations, Records, "Product", "Registrations", "Registration")               \
  X(Product_Menu, Records, "Product", "Menu", "MenuItem")                                    \
  X(Product_Mapping, Records, "Product", "Mapping", "CopyItem")                              \
  X(Product_VirtualDirectories, Ignored, "Product", "VirtualDirectories", "")                \
  X(Product_Permissions, Ignored, "Product", "Permissions", "")                              \
  X(SubProduct_Name, Attribute, "SubProduct", "Name", "")                                    \
  X(Registration_RegistrationType, Attribute, "Registration", "RegistrationType", "")        \
  X(Registration_Locales, Attribute, "Registration", "Locales", "")                          \
  X(Registration_FileName, Attribute, "Registration", "FileName", "")                        \
  X(Registration_Design, Attribute, "Registration", "Design", "")                            \
  X(Registration_Ngen, Attribute, "Registration", "Ngen", "")                                \
  X(MenuItem_MenuFolder, Attribute, "MenuItem", "MenuFolder", "")                            \
  X(MenuItem_Target, Attribute, "MenuItem", "Target", "")                                    \
  X(MenuItem_Icon, Attribute, "MenuItem", "Icon", "")                                        \
  X(MenuItem_Arguments, Attribute, "MenuItem", "Arguments", "")                              \
  X(MenuItem_DisplayName, Attribute, "MenuItem", "DisplayName", "")                          \
  X(CopyItem_Source, Attribute, "CopyItem", "Source", "")                                    \
  X(CopyItem_Component, Attribute, "CopyItem", "Component", "")                              \
  X(CopyItem_DestTemplate, Attribute, "CopyItem", "DestTemplate", "")                        \
  X(CopyItem_IsDirectory, Attribute, "CopyItem", "IsDirectory", "")                          \
  X(CustomTool_Name, Attribute, "CustomTool", "Name", "")                                    \
  X(CustomTool_File, Attribute, "CustomTool", "File", "")                                    \
  X(CustomTool_RegistryKey, Attribute, "CustomTool", "RegistryKey", "")                      \
  X(CustomTool_Exe, Attribute, "CustomTool", "Exe", "")                                      \
  X(CustomTool_Update, Attribute, "CustomTool", "Update", "")                                \
  X(CustomTool_Install, Attribute, "CustomTool", "Install", "")                              \
  X(CustomTool_Url, Attribute, "CustomTool", "Url", "")

namespace names {
#define VT_CONFIG_NAME_CONSTANT(id, kind, owner, name, content) \
  inline constexpr ConfigName id{NameKind::kind, owner, name, content};
VT_CONFIG_NAMES(VT_CONFIG_NAME_CONSTANT)
#undef VT_CONFIG_NAME_CONSTANT
}  // namespace names

// Every name above, in list order.
#define VT_CONFIG_NAME_ENTRY(id, kind, owner, name, content) &names::id,
inline constexpr const ConfigName* kConfigNames[] = {VT_CONFIG_NAMES(VT_CONFIG_NAME_ENTRY)};
#undef VT_CONFIG_NAME_ENTRY
inline constexpr size_t kConfigNameCount = sizeof(kConfigNames) / sizeof(kConfigNames[0]);

}  // namespace vt::config
