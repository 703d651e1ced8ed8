import { AppStateProvider } from './state';
import { Shell } from './shell/Shell';

export function App() {
  return (
    <AppStateProvider>
      <Shell />
    </AppStateProvider>
  );
}
