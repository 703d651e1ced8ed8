import { useAppState } from '../state';
import { PageColumn } from './PageColumn';

export function ConfigurationPage() {
  const { navigate } = useAppState();
  return (
    <PageColumn>
      <h1 class="page-heading">Choose your setup</h1>
      <button type="button" class="btn-primary btn-block" onClick={() => navigate('location')}>
        Continue
      </button>
    </PageColumn>
  );
}
