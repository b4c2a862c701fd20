#!/usr/bin/python3
"""Every German source text of the program's window has an English text in the
compiled catalog, and the catalog holds no text the program no longer uses.

usage: catalog_test.py SOURCE_FOLDER TesmarClient.mo"""

import ast
import glob
import gettext
import os
import re
import sys
import unittest

SOURCES = None
CATALOG = None

# TR("..." "...") with adjacent literals joined as the compiler joins them.
CALL = re.compile(r'\bTR\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)')


def source_texts():
    texts = set()
    for path in glob.glob(os.path.join(SOURCES, "*.cpp")):
        with open(path, encoding="utf-8") as f:
            for match in CALL.finditer(f.read()):
                literals = re.findall(r'"(?:[^"\\]|\\.)*"', match.group(1))
                texts.add("".join(ast.literal_eval(literal) for literal in literals))
    return texts


class Catalog(unittest.TestCase):
    def test_every_source_text_is_translated_and_none_is_left_over(self):
        with open(CATALOG, "rb") as f:
            catalog = gettext.GNUTranslations(f)
        translated = {key for key in catalog._catalog if key}
        texts = source_texts()
        self.assertGreater(len(texts), 30)
        self.assertEqual(sorted(texts - translated), [], "texts without an English text")
        self.assertEqual(sorted(translated - texts), [], "catalog texts the program does not use")
        self.assertEqual(catalog.gettext("Übernehmen"), "Apply")
        for text in texts:
            self.assertTrue(catalog.gettext(text).strip(), text)


if __name__ == "__main__":
    SOURCES, CATALOG = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
