// The development server picker. This build offers no remotes, so the name is
// always "local"; the stored choice is still honoured if a build adds some.

export interface DevCloudChoice {
  name: string;
  url: string;
}

const storageKey = "dev.cloud";
const choices: readonly DevCloudChoice[] = [];

function stored(): string | null {
  try {
    return localStorage.getItem(storageKey);
  } catch {
    return null;
  }
}

let name = ((): string => {
  const wanted = stored();
  return choices.some((choice) => choice.name === wanted) ? (wanted as string) : "local";
})();

export const devCloud = {
  get name(): string {
    return name;
  },
  get choices(): readonly DevCloudChoice[] {
    return choices;
  },
  get remote(): DevCloudChoice | null {
    return choices.find((choice) => choice.name === name) ?? null;
  },
  pick(chosen: string): void {
    name = choices.some((choice) => choice.name === chosen) ? chosen : "local";
    try {
      localStorage.setItem(storageKey, chosen);
    } catch {
      // Without web storage the choice lasts for this page only.
    }
  },
};
