"""An independent build of the GLiNER2 model input, written from its rules: text normalisation, the
word splitter, the unigram tokenizer of a model folder's tokenizer.json, the schema prompts and the
classification prefix, and the layout of one record's ids.

Characters are user-perceived characters (grapheme clusters). The clustering here covers what the
tests write: a base code point with its combining marks, variation selectors and emoji modifiers,
zero-width-joiner sequences, regional-indicator pairs and CR LF; the full Unicode rules are not
needed for those texts.
"""

import itertools
import json
import re
import unicodedata

import numpy as np

METASPACE = "\u2581"
MARKERS = ("[P]", "[C]", "[E]", "[R]", "[L]")
SEP_STRUCT = "[SEP_STRUCT]"
SEP_TEXT = "[SEP_TEXT]"

# ICU's \w also holds the combining marks and the joiners, Python's does not.
_WORD_CHARACTER = r"(?:[^\W]|[\u0300-\u036f\u200c\u200d])"
WORD_PATTERN = re.compile(
    r"(?:https?://[^\s]+|www\.[^\s]+)|[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,}|@[a-z0-9_]+|"
    + _WORD_CHARACTER
    + r"+(?:[-_]"
    + _WORD_CHARACTER
    + r"+)*|\S"
)


def _extends_cluster(previous, character):
    code = ord(character)
    if unicodedata.category(character) in ("Mn", "Me", "Mc"):
        return True
    if 0xFE00 <= code <= 0xFE0F or 0x1F3FB <= code <= 0x1F3FF or code == 0x200D:
        return True
    return previous == "\u200d" or (previous == "\r" and character == "\n")


def _regional_indicator(character):
    return 0x1F1E6 <= ord(character) <= 0x1F1FF


def grapheme_boundaries(text):
    """Code-point offsets of every character boundary, 0 … len(text)."""
    boundaries = [0]
    index = 1
    while index <= len(text):
        if index == len(text):
            boundaries.append(index)
            break
        previous, character = text[index - 1], text[index]
        pair_open = (
            _regional_indicator(previous)
            and _regional_indicator(character)
            and sum(1 for c in text[boundaries[-1] : index] if _regional_indicator(c)) % 2 == 1
        )
        if not (_extends_cluster(previous, character) or pair_open):
            boundaries.append(index)
        index += 1
    return boundaries


def graphemes(text):
    boundaries = grapheme_boundaries(text)
    return [text[start:end] for start, end in itertools.pairwise(boundaries)]


def normalize_text(text):
    if not text:
        return "."
    return text if graphemes(text)[-1] in (".", "!", "?") else text + "."


def split_words(text):
    """[(word, start, end)] of the lower-cased text, offsets in characters; a match that does not
    begin and end on character boundaries is no word."""
    lowered = text.lower()
    boundaries = grapheme_boundaries(lowered)
    position = {offset: index for index, offset in enumerate(boundaries)}
    words = []
    for match in WORD_PATTERN.finditer(lowered):
        if match.start() in position and match.end() in position:
            words.append((match.group(0), position[match.start()], position[match.end()]))
    return words


def trim_spaces_and_tabs(text):
    start, end = 0, len(text)
    while start < end and (text[start] == "\t" or unicodedata.category(text[start]) == "Zs"):
        start += 1
    while end > start and (text[end - 1] == "\t" or unicodedata.category(text[end - 1]) == "Zs"):
        end -= 1
    return text[start:end]


class Tokenizer:
    """The unigram tokenizer: special tokens anywhere, "▁" before every other pre-token, the whole word
    when it is a piece, else a float32 Viterbi search over pieces of at most 50 characters, else single
    characters and byte tokens."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
        self.pieces = {}
        self.id_to_token = {}
        for index, element in enumerate(data["model"]["vocab"]):
            if len(element) >= 2 and isinstance(element[0], str):
                score = element[1] if isinstance(element[1], (int, float)) else 0.0
                self.pieces[element[0]] = (index, np.float32(score))
                self.id_to_token[index] = element[0]
        self.special = {}
        for entry in data.get("added_tokens") or []:
            if (
                entry.get("special") is True
                and isinstance(entry.get("content"), str)
                and isinstance(entry.get("id"), int)
            ):
                self.special[entry["content"]] = entry["id"]
        for content, index in self.special.items():
            self.id_to_token[index] = content
        self.unk_id = self.special.get("[UNK]", self.pieces.get("[UNK]", (3,))[0])

    def _pre_tokens(self, text):
        tokens, buffer = [], ""
        characters = graphemes(text)
        index = 0
        while index < len(characters):
            rest = "".join(characters[index:])
            special = max((token for token in self.special if rest.startswith(token)), key=len, default=None)
            if special is not None:
                if buffer:
                    tokens.append(buffer)
                    buffer = ""
                tokens.append(special)
                index += len(graphemes(special))
            elif characters[index][0].isspace():
                if buffer:
                    tokens.append(buffer)
                    buffer = ""
                index += 1
            else:
                buffer += characters[index]
                index += 1
        if buffer:
            tokens.append(buffer)
        return tokens

    def _viterbi(self, word):
        if word in self.pieces:
            return [word]
        characters = graphemes(word)
        n = len(characters)
        best = [np.float32(-np.inf)] * (n + 1)
        best[0] = np.float32(0.0)
        back = [None] * (n + 1)
        for start in range(n):
            if not np.isfinite(best[start]):
                continue
            for end in range(start + 1, min(n, start + 50) + 1):
                piece = "".join(characters[start:end])
                if piece in self.pieces:
                    candidate = np.float32(self.pieces[piece][1] + best[start])
                    if candidate > best[end]:
                        best[end], back[end] = candidate, (start, piece)
        if not np.isfinite(best[n]):
            return self._fallback(characters)
        pieces, end = [], n
        while end > 0:
            if back[end] is None:
                return self._fallback(characters)
            start, piece = back[end]
            pieces.append(piece)
            end = start
        return pieces[::-1]

    def _fallback(self, characters):
        pieces = []
        for character in characters:
            if character in self.pieces:
                pieces.append(character)
            else:
                pieces.extend(f"<0x{byte:02X}>" for byte in character.encode("utf-8"))
        return pieces

    def tokenize(self, text):
        text = trim_spaces_and_tabs(text)
        pieces = []
        for token in self._pre_tokens(text) if text else []:
            pieces.extend([token] if token in self.special else self._viterbi(METASPACE + token))
        return pieces

    def ids(self, pieces):
        return [self.special.get(piece, self.pieces.get(piece, (self.unk_id,))[0]) for piece in pieces]


def schema_prompts(schema):
    """[(task kind, prompt elements)] in the processor's order: structures, entities, relations,
    classifications. The schema is the test's own description:
    {"structures": [{"name", "fields": [{"name", "dtype"?, "choices"?, "threshold"?}]}],
     "entities": [labels], "relations": [names], "classifications": [{"task", "labels", ...}]}"""
    prompts = []
    for structure in schema.get("structures", []):
        fields = []
        for field in structure["fields"]:
            if field["name"] not in fields:
                fields.append(field["name"])
        if fields:
            prompts.append(("json_structures", _prompt(structure["name"], "[C]", fields)))
    if schema.get("entities"):
        prompts.append(("entities", _prompt("entities", "[E]", schema["entities"])))
    for relation in schema.get("relations", []):
        prompts.append(("relations", _prompt(relation, "[R]", ["head", "tail"])))
    for task in schema.get("classifications", []):
        prompts.append(("classifications", _prompt(task["task"], "[L]", task["labels"])))
    return prompts


def _prompt(name, marker, fields):
    elements = ["(", "[P]", name, "("]
    for field in fields:
        elements += [marker, field]
    return elements + [")", ")"]


def classification_prefix(schema):
    """The choice fields of the structures, in front of the words."""
    prefix = []
    for structure in schema.get("structures", []):
        scratch = []
        seen = {}
        for field in structure["fields"]:
            seen[field["name"]] = field  # a field added again keeps its place, takes the new value
        for field in seen.values():
            if field.get("choices") is not None:
                scratch += [field["name"], "("]
                for index, choice in enumerate(field["choices"]):
                    scratch += (["|"] if index else []) + [choice]
                scratch += [")", ","]
        if scratch:
            prefix += ["(", structure["name"] + ":"] + scratch[:-1] + [")"]
    return prefix


def build_record(tokenizer, text, schema):
    """The record of one text: ids, one (segment, element, schema index) per id, the prompts, the
    prefix length, the words with offsets, the normalised text."""
    text = normalize_text(text)
    prompts = schema_prompts(schema)
    prefix = classification_prefix(schema)
    words = split_words(text)
    elements = []
    for index, (_, prompt) in enumerate(prompts):
        if index:
            elements.append(SEP_STRUCT)
        elements += prompt
    elements.append(SEP_TEXT)
    elements += prefix + [word for word, _, _ in words]
    ids, mapping = [], []
    schema_index, in_text = 0, False
    for position, element in enumerate(elements):
        if element == SEP_TEXT:
            entry, in_text = ("sep", position, len(prompts)), True
        elif in_text:
            entry = ("text", position, len(prompts))
        else:
            entry = ("schema", position, schema_index)
            if element == SEP_STRUCT:
                schema_index += 1
        for token_id in tokenizer.ids(tokenizer.tokenize(element)):
            ids.append(token_id)
            mapping.append(entry)
    return {
        "ids": ids,
        "mapping": mapping,
        "prompts": prompts,
        "prefix_length": len(prefix),
        "words": words,
        "text": text,
    }
