// The multi-device session as the prompter sees it. Sessions with other
// devices are not part of this version yet: the session is always off, nobody
// joins, and nothing is published.

export interface PrompterState {
  script: { id: string; title: string; format: "md" | "txt"; text: string } | null;
  position: number;
  playing: boolean;
  mode: "voice" | "timed";
  wpm: number;
  textScale: number;
  mirror: boolean;
  font: string;
}

export interface PrompterHandlers {
  ask(ask: unknown): void;
  heard(index: unknown): void;
}

export const relaySession = {
  status: "off" as "off" | "on",
  peers: [] as readonly unknown[],
  publishPrompter(_state: PrompterState): void {},
  attachPrompter(_handlers: PrompterHandlers): () => void {
    return () => {};
  },
};
