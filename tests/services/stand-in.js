// The local stand-in of the outside services, started in-process for the
// service-layer tests, with its development controls.
import { startDevService } from '../../dev-service/server.js';

export { MESSAGES } from '../../dev-service/messages.js';

export async function startStandIn() {
  const service = await startDevService({ port: 0, db: ':memory:' });
  const control = async (method, route, body) => {
    const response = await fetch(`${service.url}/__dev/${route}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} /__dev/${route}: ${answer.message}`);
    return answer;
  };
  return {
    url: service.url,
    apiUrl: `${service.url}/api/v1`,
    close: () => service.close(),
    reset: () => control('POST', 'reset'),
    fault: (target, mode, times) => control('POST', 'fault', { target, mode, ...(times ? { times } : {}) }),
    /** The route answers 200 with this JSON value instead of its own. */
    answerWith: (target, json) => control('POST', 'fault', { target, mode: 'json', json }),
    anchor: (id) => control('POST', `files/${id}/anchor`),
    anchorCalendars: (body) => control('POST', 'calendars/anchor', body),
    settleOrder: (id, status) => control('POST', `orders/${id}/status`, { status }),
    async requests() {
      return (await control('GET', 'requests')).requests;
    },
    /** The requests seen for one "METHOD /path" (exact path). */
    async requestsTo(target) {
      const [method, path] = target.split(' ');
      return (await this.requests()).filter((entry) => entry.method === method && entry.path === path);
    },
  };
}
