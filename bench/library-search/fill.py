"""Makes a Library's items with titles, descriptions and transcripts, word frequencies following
Zipf's law over a made-up vocabulary, and writes them as a tab-separated file:
id, title, description, said. Prints the word to search for: one found in about 1% of items."""
import random
import sys

count, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(51)
syllables = ["ka", "lo", "mi", "ner", "tas", "vu", "dre", "sol", "pin", "gar", "eth", "qui", "ron", "bel", "ost", "fa"]
vocabulary = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))) for _ in range(6000)})
rng.shuffle(vocabulary)
weights = [1 / (rank + 1) for rank in range(len(vocabulary))]


def words(n):
    return " ".join(rng.choices(vocabulary, weights, k=n))


seen = {}
with open(out, "w") as f:
    for i in range(count):
        title, description, said = words(5), words(20), words(300)
        for w in set(f"{title} {description} {said}".split()):
            seen[w] = seen.get(w, 0) + 1
        f.write(f"item{i:06d}\t{title}\t{description}\t{said}\n")
target = count / 100
print(min(seen, key=lambda w: abs(seen[w] - target)))
