// Several sound tracks (microphone, system sound) become one: recorders and
// encoders take a single sound track.

export interface MixedStream {
  stream: MediaStream;
  close(): void;
}

export function mixSound(stream: MediaStream): MixedStream {
  const sounds = stream.getAudioTracks();
  if (sounds.length <= 1) return { stream, close: () => undefined };
  const context = new AudioContext();
  const destination = context.createMediaStreamDestination();
  const inputs = sounds.map((track) => {
    const input = context.createMediaStreamSource(new MediaStream([track]));
    input.connect(destination);
    return input;
  });
  const mixed = new MediaStream([...stream.getVideoTracks(), ...destination.stream.getAudioTracks()]);
  return {
    stream: mixed,
    close: () => {
      for (const input of inputs) input.disconnect();
      void context.close().catch(() => undefined);
    },
  };
}
