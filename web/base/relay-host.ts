// The prompter's side of a multi-device session, reachable from the prompter without knowing who
// runs the session: the recording area provides the session, the prompter publishes its state
// to it and takes commands from it.
import { reactive } from "./reactive";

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

export interface RelayHost {
  publish(state: PrompterState): void;
  attach(handlers: PrompterHandlers): () => void;
  openDialog(): void;
}

/** What the prompter's button shows: whether a session can run here and how many joined. */
export const relayStatus = reactive<{ available: boolean; status: "off" | "starting" | "on"; joined: number }>({
  available: false,
  status: "off",
  joined: 0,
});

let host: RelayHost | null = null;
let lastState: PrompterState | null = null;
const attached = new Map<PrompterHandlers, () => void>();

/** The recording area hands over the page's session once. */
export function provideRelayHost(provided: RelayHost): void {
  host = provided;
  relayStatus.available = true;
  if (lastState) provided.publish(lastState);
  for (const handlers of attached.keys()) attached.set(handlers, provided.attach(handlers));
}

export const relaySession = {
  publish(state: PrompterState): void {
    lastState = state;
    host?.publish(state);
  },
  attach(handlers: PrompterHandlers): () => void {
    attached.set(handlers, host ? host.attach(handlers) : () => {});
    return () => {
      attached.get(handlers)?.();
      attached.delete(handlers);
    };
  },
  openDialog(): void {
    host?.openDialog();
  },
};
