#!/usr/bin/env python3
"""Test reference for the GLiNER2 runtime: tiny random checkpoints and float64 expected outputs.

  reference.py checkpoint FOLDER [--hidden-size 48] [--vocab-size 256] [--seed 7] [--layout single|two-file]
                          [--for-extraction] [--token-pooling first|mean|max]
      Writes a tiny model folder (config.json, tokenizer.json and model.safetensors, or
      gliner2_weights.safetensors + encoder_weights.safetensors) into FOLDER. --for-extraction gives the
      span head the smaller gain that whole extractions need (see tiny_checkpoint.py).
  reference.py encode FOLDER CASES_JSON OUTPUT
      Runs the float64 reference encoder over the checkpoint in FOLDER for each case of CASES_JSON,
      {"<name>": {"ids": [[...], ...], "mask": [[...], ...] or null}, ...}, and writes OUTPUT, a
      safetensors file with "<name>.hidden_states" [layers + 1, batch, length, hidden] (float32).
  reference.py heads FOLDER CASES_JSON OUTPUT
      Runs the whole network for each case of CASES_JSON, {"<name>": {"ids": [...], "words": [...],
      "schema": [...]}}: one record's ids through the encoder, the word vectors at the token positions
      "words", the schema vectors at "schema" (row 0 the prompt's). Writes "<name>.word_vectors" [N, H],
      ".schema_vectors" [1 + F, H], ".span_rep" [N * W, H], ".count_logits" [20], ".count" [1] (int32,
      the arg-max), ".count_embed" [count, F, H] and ".scores" [count, F, N, W].
  reference.py extract FOLDER CASES_JSON OUTPUT_JSON
      Runs the whole extraction for each case of CASES_JSON, {"<name>": {"text": ..., "schema": {...},
      "threshold": 0.5, "include_confidence": true, "include_spans": true}} (the schema as
      extraction_reference.py describes it), with the pooling of the folder's config.json. Writes
      OUTPUT_JSON, {"<name>": {"result": <the result mapping>, "margins": {<decision>: <distance>}}}:
      spans with offsets in user-perceived characters and float64 confidences, and how far the
      closest decision of each kind lay from flipping.
  reference.py count-lstm OUTPUT [--hidden-size 16] [--seed 5]
      Writes random weights of the earlier count head under "countLSTM." (training-framework GRU
      names), field vectors "fields" [3, H], and its outputs "out.<count>" for the counts 1, 3 and 25.
  reference.py lora FOLDER ADAPTER OUTPUT [--rank 4] [--alpha 8]
      Writes an adapter folder ADAPTER (adapter_config.json, adapter_weights.safetensors) for the
      checkpoint in FOLDER, and OUTPUT with each adapted weight after the merge, under its checkpoint
      name. Besides three complete pairs the adapter holds a lone factor, a pair named after no base
      weight, and a tensor with neither suffix, which the merge must all leave alone.
  reference.py buckets OUTPUT LENGTH...
      Writes "buckets.<length>", the [length, length] int32 relative-position buckets (256 buckets,
      512 positions), for each length.

Needs only numpy. Exits 1 with a message on standard error when something fails.
"""

import argparse
import json
import os
import pathlib
import sys

# The arrays are small: BLAS threads would only spin on the cores the tests share. Set before numpy
# loads its BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np

import encoder_reference
import extraction_reference
import heads_reference
import input_reference
import safetensors_numpy
import tiny_checkpoint


def make_checkpoint(arguments):
    folder = pathlib.Path(arguments.folder)
    folder.mkdir(parents=True, exist_ok=True)
    span_gain = (
        tiny_checkpoint.EXTRACTION_SPAN_GAIN if arguments.for_extraction else tiny_checkpoint.SPAN_GAIN
    )
    tiny_checkpoint.write(
        folder,
        arguments.hidden_size,
        arguments.vocab_size,
        arguments.seed,
        arguments.layout,
        span_gain,
        arguments.token_pooling,
    )


def encode(arguments):
    weights = tiny_checkpoint.read(pathlib.Path(arguments.folder))
    with open(arguments.cases, encoding="utf-8") as file:
        cases = json.load(file)
    outputs = {}
    for name, case in cases.items():
        mask = case.get("mask")
        states = encoder_reference.forward(
            weights, np.asarray(case["ids"], dtype=np.int64), None if mask is None else np.asarray(mask)
        )
        outputs[name + ".hidden_states"] = states.astype(np.float32)
    safetensors_numpy.write(arguments.output, outputs)


def heads(arguments):
    folder = pathlib.Path(arguments.folder)
    weights = {
        name: np.asarray(tensor, dtype=np.float64) for name, tensor in tiny_checkpoint.read(folder).items()
    }
    with open(folder / "config.json", encoding="utf-8") as file:
        max_width = json.load(file)["max_width"]
    with open(arguments.cases, encoding="utf-8") as file:
        cases = json.load(file)
    outputs = {}
    for name, case in cases.items():
        hidden = encoder_reference.forward(weights, np.asarray([case["ids"]], dtype=np.int64), None)[-1][0]
        words = hidden[case["words"]]
        schema = hidden[case["schema"]]
        span_rep = heads_reference.span_representation(words, weights, max_width)
        logits = heads_reference.count_logits(schema[0], weights)
        count = int(np.argmax(logits))
        embeddings = heads_reference.count_embedding(schema[1:], count, weights)
        results = {
            "word_vectors": words,
            "schema_vectors": schema,
            "span_rep": span_rep,
            "count_logits": logits,
            "count_embed": embeddings,
            "scores": heads_reference.span_scores(span_rep, embeddings, max_width),
        }
        for key, value in results.items():
            outputs[f"{name}.{key}"] = value.astype(np.float32)
        outputs[f"{name}.count"] = np.asarray([count], dtype=np.int32)
    safetensors_numpy.write(arguments.output, outputs)


def extract(arguments):
    folder = pathlib.Path(arguments.folder)
    weights = {
        name: np.asarray(tensor, dtype=np.float64) for name, tensor in tiny_checkpoint.read(folder).items()
    }
    with open(folder / "config.json", encoding="utf-8") as file:
        config = json.load(file)
    tokenizer = input_reference.Tokenizer(folder / "tokenizer.json")
    with open(arguments.cases, encoding="utf-8") as file:
        cases = json.load(file)
    outputs = {
        name: extraction_reference.extract(
            weights, tokenizer, config["max_width"], config.get("token_pooling", "first"), case
        )
        for name, case in cases.items()
    }
    with open(arguments.output, "w", encoding="utf-8") as file:
        json.dump(outputs, file, ensure_ascii=False, indent=1)


def count_lstm(arguments):
    hidden = arguments.hidden_size
    rng = np.random.default_rng(arguments.seed)
    shapes = {
        "countLSTM.posEmbedding.weight": (heads_reference.MAX_COUNT, hidden),
        "countLSTM.gru.weight_ih_l0": (3 * hidden, hidden),
        "countLSTM.gru.weight_hh_l0": (3 * hidden, hidden),
        "countLSTM.gru.bias_ih_l0": (3 * hidden,),
        "countLSTM.gru.bias_hh_l0": (3 * hidden,),
        "countLSTM.projector.0.weight": (4 * hidden, 2 * hidden),
        "countLSTM.projector.0.bias": (4 * hidden,),
        "countLSTM.projector.2.weight": (hidden, 4 * hidden),
        "countLSTM.projector.2.bias": (hidden,),
        "fields": (3, hidden),
    }
    tensors = {name: rng.standard_normal(shape) / np.sqrt(shape[-1]) for name, shape in shapes.items()}
    for count in (1, 3, 25):
        tensors[f"out.{count}"] = heads_reference.count_lstm(tensors["fields"], count, tensors, "countLSTM.")
    safetensors_numpy.write(
        arguments.output, {name: value.astype(np.float32) for name, value in tensors.items()}
    )


# Modules the adapter adapts (checkpoint names): one of the encoder's, two of the heads'.
LORA_MODULES = [
    "encoder.encoder.layer.0.attention.self.query_proj",
    "span_rep.span_rep_layer.project_start.0",
    "count_pred.0",
]


def lora(arguments):
    weights = tiny_checkpoint.read(pathlib.Path(arguments.folder))
    adapter = pathlib.Path(arguments.adapter)
    adapter.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(11)
    rank, alpha = arguments.rank, arguments.alpha
    factors = {}
    merged = {}
    for module in LORA_MODULES:
        base = weights[module + ".weight"].astype(np.float64)
        a = (rng.standard_normal((rank, base.shape[1])) * 0.1).astype(np.float32)
        b = (rng.standard_normal((base.shape[0], rank)) * 0.1).astype(np.float32)
        factors[module + ".lora_A"], factors[module + ".lora_B"] = a, b
        merged[module + ".weight"] = base + (b.astype(np.float64) @ a.astype(np.float64)) * (alpha / rank)
    hidden = weights["classifier.0.weight"].shape[1]
    factors["classifier.0.lora_A"] = np.ones((rank, hidden), dtype=np.float32)  # no B: left alone
    factors["spanRep.spanRepLayer.projectEnd.0.lora_A"] = np.ones((rank, hidden), dtype=np.float32)
    factors["spanRep.spanRepLayer.projectEnd.0.lora_B"] = np.ones((4 * hidden, rank), dtype=np.float32)
    factors["count_pred.0.bias_lora"] = np.ones((2 * hidden,), dtype=np.float32)  # neither suffix
    safetensors_numpy.write(adapter / "adapter_weights.safetensors", factors)
    with open(adapter / "adapter_config.json", "w", encoding="utf-8") as file:
        json.dump(
            {
                "adapter_type": "lora",
                "adapter_version": "1.0",
                "lora_r": rank,
                "lora_alpha": alpha,
                "lora_dropout": 0.05,
                "target_modules": ["query_proj", "project_start", "count_pred"],
            },
            file,
        )
    safetensors_numpy.write(
        arguments.output, {name: value.astype(np.float32) for name, value in merged.items()}
    )


def buckets(arguments):
    safetensors_numpy.write(
        arguments.output,
        {f"buckets.{length}": encoder_reference.log_bucket_position(length) for length in arguments.lengths},
    )


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    commands = parser.add_subparsers(dest="command", required=True)
    checkpoint = commands.add_parser("checkpoint", help="write a tiny random-weight model folder")
    checkpoint.add_argument("folder")
    checkpoint.add_argument("--hidden-size", type=int, default=48)
    checkpoint.add_argument("--vocab-size", type=int, default=256)
    checkpoint.add_argument("--seed", type=int, default=7)
    checkpoint.add_argument("--layout", choices=["single", "two-file"], default="single")
    checkpoint.add_argument("--for-extraction", action="store_true")
    checkpoint.add_argument("--token-pooling", choices=["first", "mean", "max"], default="first")
    checkpoint.set_defaults(run=make_checkpoint)
    encoded = commands.add_parser("encode", help="expected encoder hidden states for given ids and masks")
    encoded.add_argument("folder")
    encoded.add_argument("cases")
    encoded.add_argument("output")
    encoded.set_defaults(run=encode)
    headed = commands.add_parser(
        "heads", help="expected span vectors, count, count embedding and span scores"
    )
    headed.add_argument("folder")
    headed.add_argument("cases")
    headed.add_argument("output")
    headed.set_defaults(run=heads)
    extracted = commands.add_parser("extract", help="expected results of whole extractions")
    extracted.add_argument("folder")
    extracted.add_argument("cases")
    extracted.add_argument("output")
    extracted.set_defaults(run=extract)
    counted = commands.add_parser("count-lstm", help="the earlier count head on random weights")
    counted.add_argument("output")
    counted.add_argument("--hidden-size", type=int, default=16)
    counted.add_argument("--seed", type=int, default=5)
    counted.set_defaults(run=count_lstm)
    adapted = commands.add_parser("lora", help="an adapter folder and the weights it merges into")
    adapted.add_argument("folder")
    adapted.add_argument("adapter")
    adapted.add_argument("output")
    adapted.add_argument("--rank", type=int, default=4)
    adapted.add_argument("--alpha", type=float, default=8.0)
    adapted.set_defaults(run=lora)
    bucketed = commands.add_parser("buckets", help="expected relative-position bucket tables")
    bucketed.add_argument("output")
    bucketed.add_argument("lengths", type=int, nargs="+")
    bucketed.set_defaults(run=buckets)
    arguments = parser.parse_args()
    try:
        arguments.run(arguments)
    except (OSError, ValueError, KeyError) as error:
        print(f"reference.py {arguments.command}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
