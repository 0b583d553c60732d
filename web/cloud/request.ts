import { inApp } from "../base/platform";
import { appVersion } from "../base/site";
import { CloudError, defaultSentence, offlineError } from "./errors";
import { requestPrefix } from "../base/origin";
import { impersonationToken, sessionToken, storeSessionToken } from "./session-token";
import { updateLock } from "./update-lock";

// Every call to the cloud service: the headers it needs, the session token and
// its rotation, the update lock, and one error type for every failure.

export interface CloudRequestOptions {
  /** Lets the request finish after the page goes away. */
  keepalive?: boolean;
}

function bodyRecord(body: unknown): Record<string, unknown> {
  return typeof body === "object" && body !== null && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
}

/**
 * Calls the cloud. Resolves with the parsed JSON answer, or null for 204 and
 * for answers that aren't JSON; rejects with `CloudError`.
 */
export async function cloudRequest<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  headers: Record<string, string> = {},
  options: CloudRequestOptions = {},
): Promise<T> {
  const sent: Record<string, string> = { ...headers };
  if (body !== undefined) sent["Content-Type"] = "application/json";
  const token = await sessionToken();
  if (token) sent["Authorization"] = `Bearer ${token}`;
  const app = inApp();
  if (app) sent["X-Velmora-Version"] = appVersion;

  const prefix = requestPrefix();
  let answer: Response;
  try {
    answer = await fetch(prefix + path, {
      method,
      headers: sent,
      credentials: prefix === "" ? "same-origin" : "omit",
      body: body === undefined ? undefined : JSON.stringify(body),
      keepalive: options.keepalive ?? false,
    });
  } catch {
    throw offlineError();
  }

  const rotated = answer.headers.get("set-auth-token");
  if (rotated && app && impersonationToken() === null) await storeSessionToken(rotated);

  if (answer.status === 204) return null as T;
  const parsed: unknown = (answer.headers.get("content-type") ?? "").includes("json") ? await answer.json() : null;
  if (answer.status === 426) updateLock.lock(parsed);
  else updateLock.unlock();

  if (answer.status < 200 || answer.status > 299) {
    const fields = bodyRecord(parsed);
    const code = typeof fields["error"] === "string" ? fields["error"] : typeof fields["code"] === "string" ? fields["code"] : `http_${answer.status}`;
    const message = typeof fields["message"] === "string" && fields["message"] !== "" ? fields["message"] : defaultSentence(answer.status);
    throw new CloudError(answer.status, code, message, fields);
  }
  return parsed as T;
}
