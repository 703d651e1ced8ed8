import { useAppState } from '../state';
import { PageColumn } from './PageColumn';

export function LocationPage() {
  const { navigate } = useAppState();
  return (
    <PageColumn>
      <h1 class="page-heading">Content location</h1>
      <button type="button" class="btn-primary btn-block" onClick={() => navigate('installing')}>
        Install
      </button>
    </PageColumn>
  );
}
