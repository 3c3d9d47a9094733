"""The whole GLiNER2 extraction in float64, written from its rules: the input of input_reference.py
through the encoder of encoder_reference.py, word pooling, the schema vectors at the markers, the
heads of heads_reference.py, and the decoding of entities, relations, structures and classifications
into one result per text.

Besides the result it reports margins: how far every decision lies from flipping (a score from its
threshold, two overlapping candidates' confidences from each other, the winning count or label from
the runner-up), so a test can first check that float32 arithmetic cannot decide differently.
"""

import itertools

import numpy as np

import encoder_reference
import heads_reference
import input_reference
from encoder_reference import linear


class Margins:
    def __init__(self):
        self.values = {}

    def note(self, kind, distance):
        self.values[kind] = min(self.values.get(kind, np.inf), float(abs(distance)))

    def as_dict(self):
        return {kind: value for kind, value in self.values.items() if np.isfinite(value)}


def pool_words(hidden, mapping, pooling):
    """One vector per maximal run of consecutive text ids of one element."""
    groups, last = [], None
    for position, (segment, element, _) in enumerate(mapping):
        if segment != "text":
            continue
        if last is None or element != last:
            groups.append([])
        groups[-1].append(position)
        last = element
    vectors = []
    for group in groups:
        rows = hidden[group]
        vectors.append(
            rows[0] if pooling == "first" else rows.mean(axis=0) if pooling == "mean" else rows.max(axis=0)
        )
    return np.stack(vectors) if vectors else np.zeros((0, hidden.shape[1]))


def schema_vectors(hidden, record, tokenizer):
    vectors = [[] for _ in record["prompts"]]
    for position, (segment, _, schema_index) in enumerate(record["mapping"]):
        if (
            segment == "schema"
            and schema_index < len(vectors)
            and tokenizer.id_to_token.get(record["ids"][position]) in input_reference.MARKERS
        ):
            vectors[schema_index].append(hidden[position])
    return [np.stack(rows) if rows else None for rows in vectors]


def find_spans(matrix, threshold, record, margins):
    """Candidates in start-word, then width order: (text, confidence, start, end)."""
    words = record["words"]
    characters = input_reference.graphemes(record["text"])
    spans = []
    for start in range(matrix.shape[0]):
        for width in range(matrix.shape[1]):
            end_word = start + width
            if end_word >= len(words):
                continue
            score = matrix[start, width]
            margins.note("threshold", score - threshold)
            if score < threshold:
                continue
            begin, end = words[start][1], words[end_word][2]
            text = input_reference.trim_spaces_and_tabs("".join(characters[begin:end]))
            if text:
                spans.append((text, float(score), begin, end))
    return spans


def format_spans(spans, include_confidence, include_spans, margins):
    ordered = sorted(spans, key=lambda span: -span[1])  # stable: ties keep start-word order
    kept = []
    for span in ordered:
        clashes = [other for other in kept if span[2] < other[3] and other[2] < span[3]]
        for other in clashes:
            margins.note("overlap", other[1] - span[1])
        if not clashes:
            kept.append(span)
    for first, second in itertools.pairwise(kept):
        margins.note("order", first[1] - second[1])
    return [render(span, include_confidence, include_spans) for span in kept]


def render(span, include_confidence, include_spans):
    if not include_confidence and not include_spans:
        return span[0]
    value = {"text": span[0]}
    if include_confidence:
        value["confidence"] = span[1]
    if include_spans:
        value["start"], value["end"] = span[2], span[3]
    return value


def count_of(prompt_vector, weights, margins):
    logits = heads_reference.count_logits(prompt_vector, weights)
    ranked = np.sort(logits)
    margins.note("count", ranked[-1] - ranked[-2])
    return int(np.argmax(logits))


def decode_span_prompt(kind, name, fields, scores, record, options, margins):
    text_rows = len(record["words"])
    scores = scores[:, :, scores.shape[2] - text_rows :, :]  # the words; a choice prefix comes before
    threshold = options["threshold"]
    flags = (options["include_confidence"], options["include_spans"])
    if kind == "entities":
        return {
            label: format_spans(find_spans(scores[0, index], threshold, record, margins), *flags, margins)
            for index, label in enumerate(fields)
        }
    if kind == "relations":
        instances = []
        for instance in scores:
            head = find_spans(instance[0], threshold, record, margins)
            tail = find_spans(instance[1], threshold, record, margins)
            if head and tail:
                if not any(flags):
                    instances.append([head[0][0], tail[0][0]])
                else:
                    instances.append({"head": render(head[0], *flags), "tail": render(tail[0], *flags)})
        return instances
    structure = next(s for s in options["schema"]["structures"] if s["name"] == name)
    settings = {field["name"]: field for field in structure["fields"]}  # the last addition wins
    instances = []
    for instance in scores:
        values = {}
        for index, field in enumerate(fields):
            setting = settings[field]
            if setting.get("choices") is not None:
                continue  # no choice reaches the decoder: the field gets no entry
            field_threshold = setting.get("threshold", threshold)
            spans = find_spans(instance[index], field_threshold, record, margins)
            if setting.get("dtype", "list") == "list":
                values[field] = format_spans(spans, *flags, margins)
            elif spans:
                values[field] = render(spans[0], *flags)
        if any(value for value in values.values()):
            instances.append(values)
    return instances


def decode_classification(task, label_vectors, weights, include_confidence, margins):
    logits = linear(
        heads_reference.relu(linear(label_vectors, weights, "classifier.0")), weights, "classifier.2"
    )[:, 0]
    multi = task.get("multi_label", False)
    activation = task.get("class_act", "auto")
    sigmoid = activation == "sigmoid" or (activation == "auto" and multi)
    probabilities = heads_reference.sigmoid(logits) if sigmoid else encoder_reference.softmax(logits)
    labels = task["labels"]

    def chosen(index):
        return (
            {"label": labels[index], "confidence": float(probabilities[index])}
            if include_confidence
            else labels[index]
        )

    ranked = np.sort(probabilities)
    if len(ranked) > 1:
        margins.note("label", ranked[-1] - ranked[-2])
    best = int(np.argmax(probabilities))
    if not multi:
        return chosen(best)
    threshold = task.get("threshold", 0.5)
    for probability in probabilities:
        margins.note("threshold", probability - threshold)
    selected = [chosen(index) for index in range(len(labels)) if probabilities[index] >= threshold]
    return selected or [chosen(best)]


def extract(weights, tokenizer, max_width, pooling, case):
    """One case: {"text", "schema", "threshold", "include_confidence", "include_spans"} →
    {"result": {...}, "margins": {...}}. Text pairs of relations come out as two-element lists."""
    margins = Margins()
    record = input_reference.build_record(tokenizer, case["text"], case["schema"])
    hidden = encoder_reference.forward(weights, np.asarray([record["ids"]], dtype=np.int64), None)[-1][0]
    words = pool_words(hidden, record["mapping"], pooling)
    vectors = schema_vectors(hidden, record, tokenizer)
    options = {
        "threshold": case["threshold"],
        "include_confidence": case["include_confidence"],
        "include_spans": case["include_spans"],
        "schema": case["schema"],
    }
    classifications = iter(case["schema"].get("classifications", []))
    result = {}
    for (kind, prompt), schema in zip(record["prompts"], vectors):
        name = prompt[2]
        if kind == "classifications":
            task = next(classifications)
            if len(schema) > 1:
                result[name] = decode_classification(
                    task, schema[1:], weights, case["include_confidence"], margins
                )
            continue
        fields = [
            prompt[index + 1] for index in range(len(prompt) - 1) if prompt[index] in ("[E]", "[C]", "[R]")
        ]
        count = count_of(schema[0], weights, margins)
        if count < 1:
            result[name] = {} if kind == "entities" else []
            continue
        span_rep = heads_reference.span_representation(words, weights, max_width)
        embeddings = heads_reference.count_embedding(schema[1:], count, weights)
        scores = heads_reference.span_scores(span_rep, embeddings, max_width)
        result[name] = decode_span_prompt(kind, name, fields, scores, record, options, margins)
    return {"result": result, "margins": margins.as_dict()}
