// The mail outbox as tests use it: a password reset with the code from the outbox, and the 404 of
// the e-mail endpoints when the service has no way to send mail.
import { afterAll, beforeAll, expect, test } from "vitest";
import { CloudService } from "../servers/cloud-service";

let cloud: CloudService;
let mailless: CloudService;
const app = { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json" };

beforeAll(async () => {
  [cloud, mailless] = await Promise.all([CloudService.start(), CloudService.start({ mail: false })]);
});
afterAll(async () => {
  await cloud?.stop();
  await mailless?.stop();
});

const post = (service: CloudService, path: string, body: unknown) =>
  fetch(`${service.origin}${path}`, { method: "POST", headers: app, body: JSON.stringify(body) });

test("a password reset with the code from the outbox", async () => {
  await post(cloud, "/api/auth/sign-up/email", { name: "Ann", email: "ann@example.com", password: "password1" });
  expect((await post(cloud, "/api/auth/email-otp/request-password-reset", { email: "ann@example.com" })).status).toBe(200);
  const mail = await cloud.waitForMail("ann@example.com", "password-reset");
  expect(mail.code).toMatch(/^\d{6}$/);
  expect(mail.text).toContain(mail.code);
  const reset = await post(cloud, "/api/auth/email-otp/reset-password", { email: "ann@example.com", otp: mail.code, password: "new-password" });
  expect(reset.status).toBe(200);
  const signIn = await post(cloud, "/api/auth/sign-in/email", { email: "ann@example.com", password: "new-password" });
  expect(signIn.headers.get("set-auth-token")).toHaveLength(43);
});

test("without mail the e-mail endpoints answer 404", async () => {
  const answer = await post(mailless, "/api/auth/email-otp/request-password-reset", { email: "ann@example.com" });
  expect(answer.status).toBe(404);
  expect(await answer.json()).toMatchObject({ error: "no_email" });
});
