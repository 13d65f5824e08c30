// What the end-to-end suites use: the program driver shared with the demonstration, and the
// stand-in on the port the programs under test were built for.
import { startDevService } from '../../dev-service/server.js';
import { APP_SERVICE_PORT } from '../../scripts/lib/app-driver.js';

export {
  APP_BINARY, APP_ORIGIN, APP_SERVICE_PORT, APP_SERVICE_URL, REPO_ROOT, TEST_HOOKS_BINARY,
  createAppDirs, freePort, launchApp, removeAppDirs, spawnApp,
} from '../../scripts/lib/app-driver.js';

/** The stand-in on the programs' service port; another suite may still hold the port a moment. */
export async function startAppService() {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await startDevService({ port: APP_SERVICE_PORT, db: ':memory:' });
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || attempt >= 60) throw error;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}
