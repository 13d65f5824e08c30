// The local stand-in of the outside services, started in-process for the
// service-layer tests, with the shared client of its development controls.
import { startDevService } from '../../dev-service/server.js';
import { standInControls } from '../stand-in-controls.js';

export async function startStandIn() {
  const service = await startDevService({ port: 0, db: ':memory:' });
  return {
    ...standInControls(service.url),
    url: service.url,
    apiUrl: `${service.url}/api/v1`,
    tsaUrl: `${service.url}/tsa`,
    tsaCaFile: service.tsaCaFile,
    close: () => service.close(),
  };
}
