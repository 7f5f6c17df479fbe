// The catalogue of regions as the extract server publishes it: which entries become regions
// and what their fields hold.
#include <gtest/gtest.h>

#include "platform/catalogue.h"

namespace {

std::string Feature(const std::string& properties) {
  return R"({"type": "Feature", "geometry": null, "properties": )" + properties + "}";
}

std::string Collection(const std::string& features) {
  return R"({"type": "FeatureCollection", "features": [)" + features + "]}";
}

struct CatalogueCase {
  const char* name;
  std::string json;
  std::vector<Region> regions;
};

class ParseRegionCatalogueCases : public testing::TestWithParam<CatalogueCase> {};

TEST_P(ParseRegionCatalogueCases, KeepsTheRegionsOneCanAskFor) {
  std::vector<Region> regions{{"stale", "", "", "x", ""}};
  ASSERT_TRUE(ParseRegionCatalogue(GetParam().json, regions));
  ASSERT_EQ(regions.size(), GetParam().regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const Region& expected = GetParam().regions[i];
    EXPECT_EQ(regions[i].id, expected.id);
    EXPECT_EQ(regions[i].name, expected.name);
    EXPECT_EQ(regions[i].parent, expected.parent);
    EXPECT_EQ(regions[i].pbf_url, expected.pbf_url);
    EXPECT_EQ(regions[i].updates_url, expected.updates_url);
  }
}

const std::string kMonaco = Feature(R"({"id": "monaco", "name": "Monaco", "parent": "europe",
                "urls": {"pbf": "https://x/europe/monaco-latest.osm.pbf", "shp": "s",
                         "updates": "https://x/europe/monaco-updates"}})");

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRegionCatalogueCases,
    testing::Values(
        CatalogueCase{"all_fields",
                      Collection(kMonaco + "," + Feature(R"({"id": "europe", "name": "Europe",
                                             "urls": {"pbf": "https://x/europe-latest.osm.pbf"}})")),
                      {{"monaco", "Monaco", "europe", "https://x/europe/monaco-latest.osm.pbf",
                        "https://x/europe/monaco-updates"},
                       {"europe", "Europe", "", "https://x/europe-latest.osm.pbf", ""}}},
        CatalogueCase{
            "without_id_or_extract_left_out",
            Collection(Feature(R"({"name": "No id", "urls": {"pbf": "https://x/a"}})") + "," +
                       Feature(R"({"id": "shapes-only", "urls": {"shp": "s"}})") + "," + kMonaco),
            {{"monaco", "Monaco", "europe", "https://x/europe/monaco-latest.osm.pbf",
              "https://x/europe/monaco-updates"}}},
        CatalogueCase{
            "control_character_in_id_or_address_left_out",
            Collection(Feature(R"({"id": "a\tb", "urls": {"pbf": "https://x/a"}})") + "," +
                       Feature(R"({"id": "c", "urls": {"pbf": "https://x/c\n.pbf"}})") + "," +
                       Feature(R"({"id": "d", "urls": {"pbf": "https://x/\u0085"}})") + "," +
                       kMonaco),
            {{"monaco", "Monaco", "europe", "https://x/europe/monaco-latest.osm.pbf",
              "https://x/europe/monaco-updates"}}},
        CatalogueCase{"control_characters_in_name_and_parent_become_blanks",
                      Collection(Feature(R"({"id": "m", "name": "Two\nlines\tand\u0000",
                                             "parent": "\u007f", "urls": {"pbf": "https://x/m"}})")),
                      {{"m", "Two lines and ", " ", "https://x/m", ""}}}),
    [](const testing::TestParamInfo<CatalogueCase>& info) { return info.param.name; });

TEST(ParseRegionCatalogue, FalseForATextThatIsNoCollection) {
  for (const char* text : {"", "[]", "{\"features\": {}}", "{\"features\": [", "not json"}) {
    std::vector<Region> regions{{"stale", "", "", "x", ""}};
    EXPECT_FALSE(ParseRegionCatalogue(text, regions)) << text;
    EXPECT_TRUE(regions.empty()) << text;
  }
}

}  // namespace
