// A scripted whisper model, written here as ONNX files with the inputs and outputs the speech
// library expects of a real export, for the worker to load from velmora-cloud's "/models/".
// It proves the worker against the real library, not accuracy: the decoder emits the tokens of a
// script by position (timestamps included), with cross-attentions that point each token at a
// chosen frame, and the tokenizer knows only the script's words and whisper's special tokens.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import onnxProto, { type onnx as OnnxTypes } from "onnx-proto";

// A CommonJS package: its namespace is a property of the default export.
const { onnx } = onnxProto;

export const MODEL_ID = "onnx-community/whisper-base_timestamped";
export const MODEL_REVISION = "608c49e61301901684bc36cac8f74b95ff6b5a8e";

const D_MODEL = 8;
const HEADS = 2;
const HEAD_DIM = D_MODEL / HEADS;
const FRAMES = 1500; // encoder positions for 30 s
const MAX_POSITIONS = 128;

/** Our own words, as byte-level tokens ("Ġ" is the blank before a word). */
const WORDS = ["Ġthe", "Ġquick", "Ġbrown", "Ġfox", "Ġjumps", "Ġover", "Ġlazy", "Ġdogs", ".", "Ġ[", "Music", "]"];
const EOT = WORDS.length;
const SOT = EOT + 1;
const LANGUAGES = ["en", "fr"];
const LANGUAGE_IDS = LANGUAGES.map((_, i) => SOT + 1 + i);
const TRANSLATE = SOT + 1 + LANGUAGES.length;
const TRANSCRIBE = TRANSLATE + 1;
const START_OF_LM = TRANSCRIBE + 1;
const START_OF_PREV = START_OF_LM + 1;
const NO_SPEECH = START_OF_PREV + 1;
const NO_TIMESTAMPS = NO_SPEECH + 1;
const TIMESTAMP_BEGIN = NO_TIMESTAMPS + 1;
const VOCABULARY = TIMESTAMP_BEGIN + 1501;

export const word = (text: string): number => {
  const id = WORDS.indexOf(text.replace(/^ /, "Ġ"));
  if (id < 0) throw new Error(`No token for ${text}`);
  return id;
};
export const ts = (seconds: number): number => TIMESTAMP_BEGIN + Math.round(seconds / 0.02);

/**
 * What the decoder emits at each position. Positions 0..2 follow the start token, the language
 * and the task: position 0 names the language (for detection), 2 is the first generated token of
 * a window. Each window reads: "the quick brown" (0–10 s), "fox jumps" (10–20 s), then a segment
 * cut by the window's end ("over lazy dogs"), so the next window starts at 20 s.
 */
export const SCRIPT: number[] = [
  LANGUAGE_IDS[0]!,
  TRANSCRIBE,
  ts(0),
  word(" the"),
  word(" quick"),
  word(" brown"),
  ts(10),
  ts(10),
  word(" fox"),
  word(" jumps"),
  word(" ["),
  word("Music"),
  word("]"),
  ts(20),
  ts(20),
  word(" over"),
  word(" lazy"),
  word(" dogs"),
  EOT,
];
/** The frame (of 1,500) each script position's token looks at. */
const FOCUS = SCRIPT.map((_, position) => Math.min(FRAMES - 1, position * 60));

const tensor = (name: string, dims: number[], values: number[] | Float32Array, type = onnx.TensorProto.DataType.FLOAT) =>
  onnx.TensorProto.create({
    name,
    dims,
    dataType: type,
    ...(type === onnx.TensorProto.DataType.INT64 ? { int64Data: Array.from(values) } : { floatData: Array.from(values) }),
  });

const valueInfo = (name: string, type: number, shape: (number | string)[]) =>
  onnx.ValueInfoProto.create({
    name,
    type: {
      tensorType: {
        elemType: type,
        shape: { dim: shape.map((d) => (typeof d === "number" ? { dimValue: d } : { dimParam: d })) },
      },
    },
  });

const attr = (name: string, value: number | number[]) =>
  Array.isArray(value)
    ? onnx.AttributeProto.create({ name, type: onnx.AttributeProto.AttributeType.INTS, ints: value })
    : onnx.AttributeProto.create({ name, type: onnx.AttributeProto.AttributeType.INT, i: value });

const node = (op: string, inputs: string[], outputs: string[], attributes: OnnxTypes.IAttributeProto[] = []) =>
  onnx.NodeProto.create({ opType: op, input: inputs, output: outputs, name: outputs[0], attribute: attributes });

function model(graph: OnnxTypes.IGraphProto): Uint8Array {
  return onnx.ModelProto.encode(
    onnx.ModelProto.create({ irVersion: 8, opsetImport: [{ domain: "", version: 17 }], producerName: "velmora-tests", graph }),
  ).finish();
}

const FLOAT = onnx.TensorProto.DataType.FLOAT;
const INT64 = onnx.TensorProto.DataType.INT64;
const BOOL = onnx.TensorProto.DataType.BOOL;

/** The encoder: every other mel frame's first bins, as the hidden state. */
function encoder(): Uint8Array {
  return model({
    name: "encoder",
    input: [valueInfo("input_features", FLOAT, ["batch_size", 80, 3000])],
    output: [valueInfo("last_hidden_state", FLOAT, ["batch_size", FRAMES, D_MODEL])],
    initializer: [
      tensor("starts", [2], [0, 0], INT64),
      tensor("ends", [2], [D_MODEL, 3000], INT64),
      tensor("axes", [2], [1, 2], INT64),
      tensor("steps", [2], [1, 2], INT64),
    ],
    node: [
      node("Slice", ["input_features", "starts", "ends", "axes", "steps"], ["picked"]),
      node("Transpose", ["picked"], ["last_hidden_state"], [attr("perm", [0, 2, 1])]),
    ],
  });
}

/** The merged decoder: logits and cross-attentions looked up by position; a cache that only grows. */
function decoder(): Uint8Array {
  const logits = new Float32Array(MAX_POSITIONS * VOCABULARY).fill(-10);
  const attention = new Float32Array(MAX_POSITIONS * FRAMES);
  for (let p = 0; p < MAX_POSITIONS; p++) {
    const token = SCRIPT[p] ?? EOT;
    logits[p * VOCABULARY + token] = 10;
    const focus = FOCUS[p] ?? FRAMES - 1;
    for (let f = 0; f < FRAMES; f++) {
      // A peak at the chosen frame over a small uneven floor, so no frame's column is constant.
      attention[p * FRAMES + f] = Math.exp(-(((f - focus) / 8) ** 2)) + 0.01 * (((p * 7 + f * 3) % 11) / 11);
    }
  }
  const past = (kind: string, part: string, length: string) => valueInfo(`past_key_values.0.${kind}.${part}`, FLOAT, ["batch_size", HEADS, length, HEAD_DIM]);
  const present = (kind: string, part: string, length: string | number) => valueInfo(`present.0.${kind}.${part}`, FLOAT, ["batch_size", HEADS, length, HEAD_DIM]);
  return model({
    name: "decoder",
    input: [
      valueInfo("input_ids", INT64, ["batch_size", "decoder_sequence_length"]),
      valueInfo("encoder_hidden_states", FLOAT, ["batch_size", FRAMES, D_MODEL]),
      past("decoder", "key", "past_decoder_sequence_length"),
      past("decoder", "value", "past_decoder_sequence_length"),
      past("encoder", "key", "encoder_sequence_length_out"),
      past("encoder", "value", "encoder_sequence_length_out"),
      valueInfo("use_cache_branch", BOOL, [1]),
    ],
    output: [
      valueInfo("logits", FLOAT, ["batch_size", "decoder_sequence_length", VOCABULARY]),
      present("decoder", "key", "present_length"),
      present("decoder", "value", "present_length"),
      present("encoder", "key", FRAMES),
      present("encoder", "value", FRAMES),
      valueInfo("cross_attentions.0", FLOAT, ["batch_size", HEADS, "decoder_sequence_length", FRAMES]),
    ],
    initializer: [
      tensor("logit_table", [MAX_POSITIONS, VOCABULARY], logits),
      tensor("attention_table", [MAX_POSITIONS, FRAMES], attention),
      tensor("zero", [1], [0]),
      tensor("one", [1], [1], INT64),
      tensor("two", [], [2], INT64),
      tensor("axis0", [1], [0], INT64),
      tensor("axes01", [2], [0, 1], INT64),
      tensor("step", [], [1], INT64),
      tensor("heads", [1], [HEADS], INT64),
      tensor("frames_dim", [1], [FRAMES], INT64),
      tensor("head_dim_dim", [1], [HEAD_DIM], INT64),
      tensor("encoder_shape", [4], [1, HEADS, FRAMES, HEAD_DIM], INT64),
    ],
    node: [
      // Positions past .. past + length of the new tokens.
      node("Shape", ["past_key_values.0.decoder.key"], ["past_shape"]),
      node("Gather", ["past_shape", "two"], ["past_length"], [attr("axis", 0)]),
      node("Shape", ["input_ids"], ["ids_shape"]),
      node("Gather", ["ids_shape", "step"], ["new_length"], [attr("axis", 0)]),
      node("Unsqueeze", ["new_length", "axis0"], ["ids_shape_len"]),
      node("Add", ["past_length", "new_length"], ["end"]),
      node("Range", ["past_length", "end", "step"], ["positions"]),
      node("Gather", ["logit_table", "positions"], ["rows"], [attr("axis", 0)]),
      node("Unsqueeze", ["rows", "axis0"], ["logits"]),
      node("Gather", ["attention_table", "positions"], ["attention_rows"], [attr("axis", 0)]),
      node("Unsqueeze", ["attention_rows", "axes01"], ["attention_one"]),
      node("Concat", ["one", "heads", "ids_shape_len", "frames_dim"], ["attention_shape"], [attr("axis", 0)]),
      node("Expand", ["attention_one", "attention_shape"], ["cross_attentions.0"]),
      // The cache grows by zeros for the new tokens; the encoder's is a fixed block.
      node("Concat", ["one", "heads", "ids_shape_len", "head_dim_dim"], ["new_cache_shape"], [attr("axis", 0)]),
      node("Expand", ["zero", "new_cache_shape"], ["new_cache"]),
      node("Concat", ["past_key_values.0.decoder.key", "new_cache"], ["present.0.decoder.key"], [attr("axis", 2)]),
      node("Concat", ["past_key_values.0.decoder.value", "new_cache"], ["present.0.decoder.value"], [attr("axis", 2)]),
      node("Expand", ["zero", "encoder_shape"], ["present.0.encoder.key"]),
      node("Expand", ["zero", "encoder_shape"], ["present.0.encoder.value"]),
    ],
  });
}

function tokenizer(): object {
  const special = (id: number, content: string) => ({ id, content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true });
  const added = [
    special(EOT, "<|endoftext|>"),
    special(SOT, "<|startoftranscript|>"),
    ...LANGUAGES.map((code, i) => special(LANGUAGE_IDS[i]!, `<|${code}|>`)),
    special(TRANSLATE, "<|translate|>"),
    special(TRANSCRIBE, "<|transcribe|>"),
    special(START_OF_LM, "<|startoflm|>"),
    special(START_OF_PREV, "<|startofprev|>"),
    special(NO_SPEECH, "<|nospeech|>"),
    special(NO_TIMESTAMPS, "<|notimestamps|>"),
    ...Array.from({ length: 1501 }, (_, i) => special(TIMESTAMP_BEGIN + i, `<|${(i * 0.02).toFixed(2)}|>`)),
  ];
  return {
    version: "1.0",
    truncation: null,
    padding: null,
    added_tokens: added,
    normalizer: null,
    pre_tokenizer: { type: "ByteLevel", add_prefix_space: false, trim_offsets: true, use_regex: true },
    post_processor: null,
    decoder: { type: "ByteLevel", add_prefix_space: true, trim_offsets: true, use_regex: true },
    model: {
      type: "BPE",
      dropout: null,
      unk_token: null,
      continuing_subword_prefix: "",
      end_of_word_suffix: "",
      fuse_unk: false,
      byte_fallback: false,
      vocab: Object.fromEntries(WORDS.map((text, id) => [text, id])),
      merges: [],
    },
  };
}

export interface FixtureOptions {
  /** Leave the tokenizer's files out. */
  withoutTokenizer?: boolean;
}

/** Writes the model's files as an operator places them in velmora-cloud's models folder. */
export function writeWhisperModel(modelsDir: string, options: FixtureOptions = {}): void {
  const dir = join(modelsDir, MODEL_ID, "resolve", MODEL_REVISION);
  mkdirSync(join(dir, "onnx"), { recursive: true });
  const json = (name: string, value: object) => writeFileSync(join(dir, name), JSON.stringify(value));
  json("config.json", {
    model_type: "whisper",
    architectures: ["WhisperForConditionalGeneration"],
    d_model: D_MODEL,
    encoder_layers: 1,
    decoder_layers: 1,
    encoder_attention_heads: HEADS,
    decoder_attention_heads: HEADS,
    num_mel_bins: 80,
    max_source_positions: FRAMES,
    max_target_positions: 448,
    vocab_size: VOCABULARY,
    median_filter_width: 7,
    is_encoder_decoder: true,
    decoder_start_token_id: SOT,
    eos_token_id: EOT,
    pad_token_id: EOT,
    bos_token_id: EOT,
  });
  json("generation_config.json", {
    alignment_heads: [
      [0, 0],
      [0, 1],
    ],
    begin_suppress_tokens: [],
    suppress_tokens: [],
    decoder_start_token_id: SOT,
    eos_token_id: EOT,
    pad_token_id: EOT,
    bos_token_id: EOT,
    is_multilingual: true,
    lang_to_id: Object.fromEntries(LANGUAGES.map((code, i) => [`<|${code}|>`, LANGUAGE_IDS[i]])),
    task_to_id: { translate: TRANSLATE, transcribe: TRANSCRIBE },
    no_timestamps_token_id: NO_TIMESTAMPS,
    max_initial_timestamp_index: 50,
    max_length: 448,
  });
  json("preprocessor_config.json", {
    feature_extractor_type: "WhisperFeatureExtractor",
    feature_size: 80,
    sampling_rate: 16000,
    hop_length: 160,
    chunk_length: 30,
    n_fft: 400,
    n_samples: 480000,
    nb_max_frames: 3000,
    padding_side: "right",
    padding_value: 0,
    return_attention_mask: false,
    processor_class: "WhisperProcessor",
  });
  if (!options.withoutTokenizer) {
    json("tokenizer.json", tokenizer());
    json("tokenizer_config.json", {
      tokenizer_class: "WhisperTokenizer",
      model_max_length: 448,
      bos_token: "<|endoftext|>",
      eos_token: "<|endoftext|>",
      unk_token: "<|endoftext|>",
      pad_token: "<|endoftext|>",
      errors: "replace",
    });
  }
  writeFileSync(join(dir, "onnx/encoder_model.onnx"), encoder());
  writeFileSync(join(dir, "onnx/decoder_model_merged_quantized.onnx"), decoder());
}
