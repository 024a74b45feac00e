// The engine against the plain model, over generated inputs with small alphabets (so
// that near misses abound), at read sizes 1, 2, m - 1, m, m + 1 and the default.
#include <random>

#include <gtest/gtest.h>

#include "block_model.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

struct Generated {
  std::string Content, Find, Replace;
};

std::string RandomText(std::mt19937& random, const std::string& alphabet, std::size_t length) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(random)];
  return text;
}

// Content made of pieces of the find text (prefixes, whole copies) and stray bytes.
Generated Generate(std::mt19937& random) {
  static const std::string kAlphabets[] = {"ab", "abc", std::string("a\0\xff", 3)};
  const std::string& alphabet = kAlphabets[random() % 3];
  Generated g;
  g.Find = RandomText(random, alphabet, 1 + random() % 6);
  g.Replace = random() % 4 == 0 ? g.Find + RandomText(random, alphabet, random() % 3)
                                : RandomText(random, alphabet + "XY", random() % 6);
  const std::size_t pieces = random() % 24;
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (random() % 3) {
      case 0:
        g.Content += g.Find;
        break;
      case 1:
        g.Content += g.Find.substr(0, random() % (g.Find.size() + 1));
        break;
      default:
        g.Content += RandomText(random, alphabet, random() % 5);
        break;
    }
  }
  return g;
}

std::vector<std::size_t> ReadSizes(std::size_t m) {
  std::vector<std::size_t> sizes = {1, 2, m, m + 1, kDefaultBlockSize};
  if (m > 1) sizes.push_back(m - 1);
  return sizes;
}

TEST(Differential, EngineMatchesTheModel) {
  TempTree tree;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    const Generated g = Generate(random);
    const ModelResult model = ModelRewrite(g.Content, g.Find, g.Replace, false);
    for (std::size_t size : ReadSizes(g.Find.size())) {
      for (bool onlyFinding : {false, true}) {
        tree.File("f", g.Content);
        RecordingSink sink;
        RunRewrite(tree.Path(), "f", g.Find, g.Replace, sink,
                   {.OnlyFinding = onlyFinding, .BlockSize = size});
        const std::string expected = onlyFinding || model.HitCount == 0 ? g.Content : model.Output;
        ASSERT_EQ(ReadAll(tree / "f"), expected)
            << "seed " << seed << ", read size " << size << (onlyFinding ? ", only finding" : "");
        ASSERT_EQ(sink.Listed.size(), model.HitCount > 0 ? 1u : 0u) << "seed " << seed;
        ASSERT_TRUE(sink.Failed.empty()) << "seed " << seed;
      }
    }
  }
  EXPECT_EQ(Names(tree.Path()), std::vector<std::string>{"f"});
}

// Long inputs cross the output buffer and the copy of the bytes before the first
// occurrence, which short ones never reach.
TEST(Differential, LongFilesWithLateAndDenseOccurrences) {
  TempTree tree;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    const bool late = seed % 3 == 0;  // a single occurrence, at the very end
    std::string content = RandomText(random, late ? "abc" : "abcd", 300000 + random() % 5000);
    const std::string find = (late ? "d" : "") + RandomText(random, "abcd", 2 + random() % 7);
    const std::string replace = RandomText(random, "xyz", random() % 300);
    if (late) content += find;
    const ModelResult model = ModelRewrite(content, find, replace, false);
    for (std::size_t size : {std::size_t{7}, std::size_t{4096}, kDefaultBlockSize}) {
      tree.File("f", content);
      RecordingSink sink;
      RunRewrite(tree.Path(), "f", find, replace, sink, {.BlockSize = size});
      ASSERT_EQ(ReadAll(tree / "f"), model.HitCount > 0 ? model.Output : content)
          << "seed " << seed << ", read size " << size;
    }
  }
}

}  // namespace
}  // namespace quillfen::test
